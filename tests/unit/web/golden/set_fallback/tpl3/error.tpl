set3 error
