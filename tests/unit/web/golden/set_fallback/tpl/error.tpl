main error
