error page
