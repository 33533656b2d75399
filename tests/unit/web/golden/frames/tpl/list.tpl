plain list
