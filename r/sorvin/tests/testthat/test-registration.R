# The shared object's routines are found through registration only.

test_that("the .C entries are registered with their argument counts and nothing else is found", {
  routines <- getDLLRegisteredRoutines("sorvin")
  expect_setequal(names(routines$.C), c("scritval", "stailp"))
  expect_identical(vapply(routines$.C, `[[`, 0L, "numParameters"),
                   c(scritval = 7L, stailp = 7L))
  # Symbol search is off: an exported library function that is not
  # registered cannot be reached by name.
  expect_true(is.loaded("scritval", PACKAGE = "sorvin"))
  expect_false(is.loaded("critval", PACKAGE = "sorvin"))
  expect_false(getLoadedDLLs()[["sorvin"]][["dynamicLookup"]])
})

test_that("registered types refuse a wrongly typed argument before the library sees it", {
  # d (argument 2) and m (argument 4) are integers; kappa, levels and
  # nu doubles.  Unregistered, a double d would be read as an int.
  call <- function(kappa = c(pi, 0), d = 1L, levels = 0.95, m = 2L, nu = 20)
    .C("scritval", kappa, d, levels, m, nu, out = double(1), 1L, PACKAGE = "sorvin")$out
  expect_equal(call(), sqrt(2 * qf(0.95, 2, 20)), tolerance = 1e-10)
  cases <- list(list(d = 1), list(m = 2), list(kappa = c(3L, 0L)), list(nu = 20L))
  for (args in cases)
    expect_error(do.call(call, args), "wrong type for argument", info = names(args))
  expect_error(.C("stailp", 2.5, c(pi, 0), 2L, 1, 20, out = double(1), 1L, PACKAGE = "sorvin"),
               "wrong type for argument 4")
})
