main listf
