frames list
