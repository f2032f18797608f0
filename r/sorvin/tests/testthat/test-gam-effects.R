# A gam's by-factor smooths and random effects: a term that is zero at the
# level held, the smooths left out by `exclude` (as predict.gam's), and
# which random effects a band holds.

skip_if_not_installed("mgcv")
set.seed(8)
ge <- data.frame(x = runif(240), g = factor(sample(c("trtA", "trtB"), 240, TRUE, c(0.4, 0.6))),
                 id = factor(sample(1:12, 240, TRUE)))
ge$y <- sin(3 * ge$x) * (ge$g == "trtA") + ge$x + rnorm(12)[ge$id] + rnorm(240, sd = 0.3)
f_re <- mgcv::gam(y ~ g + s(x, by = g) + s(id, bs = "re"), data = ge)

test_that("a by-factor term at another level is said to be zero there, with the 'at' to give", {
  expect_identical(as.character(attr(simultaneous_band(f_re, along = "x", n = 5), "at")$g),
                   "trtB")
  expect_error(simultaneous_band(f_re, along = "x", terms = "s(x):gtrtA"),
               paste0("'terms': s\\(x\\):gtrtA is zero at g = trtB \\(it is the smooth of ",
                      "g = trtA\\); give its level in 'at' \\(at = list\\(g = \"trtA\"\\)\\)"))
  # At its own level the term is its smooth: predict's type = "terms".
  b <- simultaneous_band(f_re, along = "x", terms = "s(x):gtrtA", at = list(g = "trtA"), n = 11)
  nd <- data.frame(x = b$x, g = "trtA", id = attr(b, "at")$id)
  p <- predict(f_re, nd, type = "terms", terms = "s(x):gtrtA", se.fit = TRUE)
  expect_equal(b$fit, unname(p$fit[, 1]), tolerance = 1e-10)
  expect_equal(b$se, unname(p$se.fit[, 1]), tolerance = 1e-10)
  # With a term that is not zero there, the band is that term's.
  both <- simultaneous_band(f_re, along = "x", terms = c("s(x):gtrtA", "s(x):gtrtB"), n = 5)
  expect_true(all(both$se > 0))
})

test_that("exclude leaves smooths out as predict.gam does, and print says what is in", {
  cases <- list(list("the random effect", "s(id)", "random effects: s\\(id\\) excluded$"),
                list("a smooth and the random effect", c("s(x):gtrtB", "s(id)"),
                     "random effects: s\\(id\\) excluded$"),
                list("nothing", NULL, sprintf(paste0("random effects: s\\(id\\) at id = %s ",
                                                     "\\(exclude = \"s\\(id\\)\" for the ",
                                                     "population curve\\)$"),
                                              names(which.max(table(ge$id))))))
  for (case in cases) {
    b <- simultaneous_band(f_re, along = "x", exclude = case[[2]], at = list(g = "trtA"), n = 21)
    nd <- data.frame(x = b$x, g = "trtA", id = attr(b, "at")$id)
    p <- if (is.null(case[[2]])) predict(f_re, nd, se.fit = TRUE)
         else predict(f_re, nd, exclude = case[[2]], se.fit = TRUE)
    expect_equal(b$fit, as.vector(p$fit), tolerance = 1e-10, info = case[[1]])
    expect_equal(b$se, as.vector(p$se.fit), tolerance = 1e-10, info = case[[1]])
    out <- capture.output(print(b))
    expect_true(any(grepl(case[[3]], out)), info = case[[1]])
  }
  plain <- mgcv::gam(y ~ s(x), data = ge)
  expect_false(any(grepl("random effects", capture.output(print(simultaneous_band(plain, n = 5))))))
  expect_error(simultaneous_band(f_re, along = "x", exclude = "s(z)"),
               "'exclude': \"s\\(z\\)\" not among the model's smooths")
  expect_error(simultaneous_band(f_re, along = "x", exclude = 1),
               "'exclude' must be a character vector of smooth labels")
})
