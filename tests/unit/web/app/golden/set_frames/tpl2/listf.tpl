set2 listf
