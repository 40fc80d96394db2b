# citation("Vendrel"): the package, then the papers of its methods.

test_that("the citation gives the package and the methods' papers", {
  cit <- citation("Vendrel")
  expect_gte(length(cit), 7L)
  expect_identical(attr(unclass(cit)[[1L]], "bibtype"), "Manual")
  expect_match(cit[[1L]]$title, "Vendrel")
  expect_match(cit[[1L]]$note, as.character(packageVersion("Vendrel")), fixed = TRUE)
  firsts <- vapply(cit[-1L], function(b) b$author[[1L]]$family, "")
  expect_true(all(c("Rousseeuw", "Sirki\u00e4", "Hubert", "Boudt", "Croux", "Mayrhofer") %in% firsts))
  expect_identical(cit[[2L]]$doi, "10.1080/00401706.1999.10485670")
})
