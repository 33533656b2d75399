html error
