main frame
