# The one interrupt harness: runs `code` (lines of R) in a child R process
# with this library path, waits until it prints `ready`, lets it run `after`
# seconds more, interrupts it (SIGINT, as Ctrl-C) and waits up to `within`
# seconds for it to end.  Returns what it printed, whether it was still
# alive, and the seconds from the interrupt to its end.
interrupt_child <- function(code, ready = "started", after = 2, within = 10) {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("processx")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  writeLines(code, script)
  px <- processx::process$new(file.path(R.home("bin"), "Rscript"), script, stdout = "|",
                              stderr = "2>&1",
                              env = c("current", R_LIBS = paste(.libPaths(), collapse = ":")))
  on.exit(if (px$is_alive()) px$kill(), add = TRUE)
  seen <- ""
  deadline <- Sys.time() + 120
  while (!grepl(ready, seen) && Sys.time() < deadline && px$is_alive()) {
    px$poll_io(1000)
    seen <- paste0(seen, px$read_output())
  }
  Sys.sleep(after)
  alive_before <- px$is_alive()
  sent <- Sys.time()
  px$interrupt()
  px$wait(within * 1000)
  seconds <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  alive <- px$is_alive()
  if (!alive) seen <- paste0(seen, px$read_all_output())
  list(output = seen, started = grepl(ready, seen), alive_before = alive_before,
       alive = alive, seconds = seconds)
}
