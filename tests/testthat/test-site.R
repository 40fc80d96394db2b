# The pkgdown site (tools/site.sh builds it into build/site): its home page
# and the reference page of scatterMcd() open in headless Chromium, without
# errors, and their figures are there and decode as images.  Skipped where
# the site was not built (R CMD check, CRAN) or Chromium is absent.

site_dir <- function() {
  dir <- Sys.getenv("VENDREL_SITE", file.path("..", "..", "build", "site"))
  if (!file.exists(file.path(dir, "index.html"))) skip("the site was not built (bash tools/site.sh)")
  normalizePath(dir)
}

chromium <- function() {
  for (name in c("chromium", "chromium-browser")) {
    path <- Sys.which(name)
    if (nzchar(path)) return(unname(path))
  }
  skip("Chromium is not installed")
}

# The DOM of the page `path` after Chromium loaded it, and what Chromium
# logged (its console included).
chromium_dom <- function(path) {
  profile <- tempfile("chromium-profile")
  dir.create(profile)
  on.exit(unlink(profile, recursive = TRUE), add = TRUE)
  args <- c("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", paste0("--user-data-dir=", profile),
            if (identical(unname(Sys.info()[["effective_user"]]), "root")) "--no-sandbox",
            "--enable-logging=stderr", "--v=0", "--dump-dom", paste0("file://", normalizePath(path)))
  res <- processx::run(chromium(), args, error_on_status = FALSE, timeout = 60)
  list(status = res$status, dom = res$stdout, log = res$stderr)
}

# The src of the img elements of a DOM, the empty one of the missing logo
# left out.
img_sources <- function(dom) {
  tags <- regmatches(dom, gregexpr("<img[^>]*>", dom))[[1L]]
  src <- sub('.*src="([^"]*)".*', "\\1", tags)
  src[nzchar(src) & grepl("src=", tags)]
}

# Whether Chromium decodes each image file: a page of them whose onload
# and onerror handlers mark each img with its natural width.
images_decode <- function(files) {
  page <- tempfile(fileext = ".html")
  on.exit(unlink(page), add = TRUE)
  imgs <- sprintf('<img id="i%d" src="file://%s" onload="this.setAttribute(\'data-width\', this.naturalWidth)" onerror="this.setAttribute(\'data-width\', \'error\')">',
                  seq_along(files), normalizePath(files))
  writeLines(c("<!DOCTYPE html><html><body>", imgs, "</body></html>"), page)
  dom <- chromium_dom(page)$dom
  widths <- vapply(seq_along(files), function(k) {
    tag <- regmatches(dom, regexpr(sprintf('<img id="i%d"[^>]*>', k), dom))
    if (!length(tag) || !grepl("data-width", tag)) return(NA_real_)
    suppressWarnings(as.numeric(sub('.*data-width="([^"]*)".*', "\\1", tag)))
  }, 0)
  stats::setNames(widths, basename(files))
}

test_that("the home page and the scatterMcd() reference page render with their figures", {
  skip_on_cran()
  skip_if_not_installed("processx")
  dir <- site_dir()
  chromium()
  pages <- list(list(path = file.path(dir, "index.html"), title = "Vendrel",
                     figures = "reference/figures/README-distances.png"),
                list(path = file.path(dir, "reference", "scatterMcd.html"),
                     title = "Robust scatter matrix by the Minimum Covariance Determinant",
                     figures = "scatterMcd-1.png"))
  for (page in pages) {
    info <- basename(page$path)
    res <- chromium_dom(page$path)
    expect_identical(res$status, 0L, info = info)
    expect_match(res$dom, page$title, fixed = TRUE, info = info)
    # the examples and the text ran without an R error
    expect_false(grepl("#&gt; Error", res$dom, fixed = TRUE), info = info)
    # no file of the site itself is missing (the scripts from CDNs need the
    # network, which the pages do not need to render)
    expect_false(grepl("ERR_FILE_NOT_FOUND", res$log, fixed = TRUE), info = info)
    src <- img_sources(res$dom)
    expect_true(all(page$figures %in% src), info = info)
    local <- src[!grepl("^[a-z]+:", src)]
    files <- file.path(dirname(page$path), local)
    expect_true(all(file.exists(files)), info = info)
    widths <- images_decode(files)
    expect_true(all(!is.na(widths) & widths > 0), info = paste(info, paste(names(widths), widths, collapse = ", ")))
  }
})
