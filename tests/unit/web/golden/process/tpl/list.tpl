list page
