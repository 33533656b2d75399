frame page
