library(testthat)
library(sorvin)
test_check("sorvin")
