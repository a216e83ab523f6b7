library(testthat)
library(icdo3to2)

test_check("icdo3to2")
