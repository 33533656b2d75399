plain help
