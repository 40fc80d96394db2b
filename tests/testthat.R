library(testthat)
library(Vendrel)

test_check("Vendrel")
