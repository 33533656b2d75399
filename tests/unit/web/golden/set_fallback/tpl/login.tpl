main login
