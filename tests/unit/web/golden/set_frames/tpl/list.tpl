main list
