# The registered routines and the frame around them: registration, argument
# conversion, result shapes, error conditions and the random-number scope.

X4 <- matrix(c(1, 2, 4, 7, 0, 1, 1, 3), ncol = 2)

test_that("the ten routines are registered in table order with their arities", {
  routines <- getDLLRegisteredRoutines("Vendrel")$.Call
  expect_identical(names(routines), c(
    "_Vendrel_MahaD", "_Vendrel_MahaO", "_Vendrel_MahaC", "_Vendrel_MahaO2",
    "_Vendrel_Mdat", "_Vendrel_mdiff", "_Vendrel_pairdiff",
    "_Vendrel_MCD0", "_Vendrel_MCDsymALL", "_Vendrel_MCDsymM"))
  expect_identical(unname(vapply(routines, function(r) r$numParameters, numeric(1))),
                   c(3, 1, 1, 2, 2, 2, 1, 7, 7, 8))
  expect_length(getDLLRegisteredRoutines("Vendrel")$.C, 0)
  expect_length(getDLLRegisteredRoutines("Vendrel")$.External, 0)
})

test_that("R refuses wrong arities and unregistered names before the module runs", {
  expect_error(vcall("_Vendrel_pairdiff", X4, X4), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(vcall("h_alpha_n", 0.5, 10L, 2L))
  expect_error(vcall("h_Vendrelall", 0.5, 10L, 2L))
  expect_error(vcall("pairdiff", X4))
})

test_that("a fresh R process can call the routines right after library()", {
  rscript <- file.path(R.home("bin"), "Rscript")
  code <- paste(
    "library(Vendrel)",
    "a <- .Call('_Vendrel_pairdiff', matrix(1:4, 2), PACKAGE = 'Vendrel')",
    "b <- .Call('_Vendrel_MahaO2', matrix(1:4, 2), diag(2), PACKAGE = 'Vendrel')",
    "e <- tryCatch(.Call('_Vendrel_pairdiff', 1:3, PACKAGE = 'Vendrel'), error = conditionMessage)",
    "cat(identical(a, matrix(c(-1, -1), 1)), identical(dim(b), c(2L, 1L)), e)",
    sep = "; ")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- system2(rscript, c("-e", shQuote(code)), stdout = TRUE, stderr = TRUE,
                 env = paste0("R_LIBS=", libs))
  expect_identical(tail(out, 1), "TRUE TRUE Not a matrix.")
})

test_that("integer and logical matrices give the results of the double ones", {
  Xi <- matrix(c(1L, 4L, 2L, 8L, 3L, 5L), 3)
  Xl <- matrix(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE), 3)
  for (X in list(Xi, Xl)) {
    Xd <- X
    storage.mode(Xd) <- "double"
    expect_identical(vcall("_Vendrel_pairdiff", X), vcall("_Vendrel_pairdiff", Xd))
    expect_identical(vcall("_Vendrel_Mdat", X, 2L), vcall("_Vendrel_Mdat", Xd, 2L))
    expect_identical(vcall("_Vendrel_MahaO2", X, diag(2)), vcall("_Vendrel_MahaO2", Xd, diag(2)))
  }
})

test_that("result shapes: n x 1 for MahaO2, 1 x n for the other distances, no dimnames", {
  X <- matrix(c(1, 2, 3, 5, 2, 1, 0, 1), 4, dimnames = list(letters[1:4], c("u", "v")))
  S <- matrix(c(2, 0.5, 0.5, 1), 2, dimnames = list(c("u", "v"), c("u", "v")))
  results <- list(
    MahaO2 = vcall("_Vendrel_MahaO2", X, S),
    MahaD = vcall("_Vendrel_MahaD", X, c(u = 1, v = 1), S),
    MahaO = vcall("_Vendrel_MahaO", X),
    MahaC = vcall("_Vendrel_MahaC", X),
    pairdiff = vcall("_Vendrel_pairdiff", X),
    Mdat = vcall("_Vendrel_Mdat", X, 2L))
  dims <- list(MahaO2 = c(4L, 1L), MahaD = c(1L, 4L), MahaO = c(1L, 4L), MahaC = c(1L, 4L),
               pairdiff = c(6L, 2L), Mdat = c(8L, 2L))
  for (nm in names(results)) {
    expect_identical(attributes(results[[nm]]), list(dim = dims[[nm]]), label = nm)
    expect_type(results[[nm]], "double")
  }
  fit <- vcall("_Vendrel_MCD0", X, 1, 2L, 1L, 1, Inf, 1)
  expect_identical(names(attributes(fit)), "names")
  for (el in fit) expect_identical(names(attributes(el)), "dim")
})

test_that("bad arguments reach R as conditions of the frame", {
  cases <- list(
    list(quote(vcall("_Vendrel_pairdiff", 1:3)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(vcall("_Vendrel_pairdiff", array(0, c(2, 2, 2)))), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(vcall("_Vendrel_pairdiff", data.frame(a = 1:2))), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=list; target=double]."),
    list(quote(vcall("_Vendrel_pairdiff", matrix("a", 2, 2))), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(vcall("_Vendrel_MahaD", X4, "a", diag(2))), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(vcall("_Vendrel_Mdat", X4, NULL)), "Rcpp::not_compatible",
         "Expecting a single value: [extent=0]."),
    list(quote(vcall("_Vendrel_Mdat", X4, c(1, 2))), "Rcpp::not_compatible",
         "Expecting a single value: [extent=2]."),
    list(quote(vcall("_Vendrel_Mdat", X4, "2")), "Rcpp::not_compatible",
         "Not compatible with requested type: [type=character; target=integer]."),
    list(quote(vcall("_Vendrel_MCD0", X4, NULL, 1L, 1L, 1, 1, 1)), "Rcpp::not_compatible",
         "Expecting a single value: [extent=0]."),
    # The data matrix is converted before any scalar.
    list(quote(vcall("_Vendrel_MCD0", 1:3, 0.5, 1L, 1L, 1, 1, c(1, 2))), "Rcpp::not_a_matrix",
         "Not a matrix."))
  for (case in cases) {
    expect_module_error(eval(case[[1]]), case[[2]], case[[3]])
  }
})

test_that("integer scalars are converted as R coerces them", {
  X <- matrix(as.double(1:12), 4)
  expect_identical(vcall("_Vendrel_Mdat", X, 2.9), vcall("_Vendrel_Mdat", X, 2L))
  expect_identical(vcall("_Vendrel_Mdat", X, TRUE), vcall("_Vendrel_Mdat", X, 1L))
  # -2.9 arrives as -2, and NA as the most negative int: both are out of range.
  expect_module_error(vcall("_Vendrel_Mdat", X, -2.9), "std::out_of_range",
                      "Mat::rows(): indices out of bounds or incorrectly used")
  expect_module_error(vcall("_Vendrel_Mdat", X, NA_integer_), "std::out_of_range",
                      "Mat::rows(): indices out of bounds or incorrectly used")
})

test_that("routines that draw nothing leave R's random stream where it was", {
  X <- matrix(rnorm(12), 6)
  calls <- list(
    function() vcall("_Vendrel_pairdiff", X),
    function() vcall("_Vendrel_Mdat", X, 2L),
    function() vcall("_Vendrel_MahaO2", X, diag(2)),
    function() vcall("_Vendrel_MahaD", X, c(0, 0), diag(2)),
    function() vcall("_Vendrel_MahaO", X),
    function() vcall("_Vendrel_MahaC", X),
    function() try(vcall("_Vendrel_MahaO2", X, matrix(0, 2, 2)), silent = TRUE))
  for (f in calls) {
    set.seed(11)
    f()
    expect_identical(stats::runif(1), uniform_after(11, 0))
  }
})

test_that("arguments of 2^32 or more elements are refused before the worker runs", {
  # A compact sequence (ALTREP) of 2^32 doubles with a dim attribute: R keeps
  # it unexpanded, so that it costs no memory, and its length is all the
  # guard reads.  Expanded, it would take 32 GiB.
  big <- seq_len(2^32)
  dim(big) <- c(65536L, 65536L)
  X <- matrix(1, 3, 2)
  calls <- list(
    quote(vcall("_Vendrel_pairdiff", big)),
    quote(vcall("_Vendrel_MahaC", big)),
    quote(vcall("_Vendrel_MahaO2", X, big)),
    quote(vcall("_Vendrel_MahaD", X, big, diag(2))))
  for (cl in calls) {
    cond <- catch_error(eval(cl))
    expect_s3_class(cond, "C++Error")
    expect_match(conditionMessage(cond), "2^32 or more elements", fixed = TRUE)
  }
})
