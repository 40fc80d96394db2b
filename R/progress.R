# Progress bars of the searches, shown in interactive sessions (or when
# asked) for fits that run longer than a couple of seconds.

# A progress bar of the starts, shown (after two seconds) when asked; it
# belongs to the frame `envir` and ends when that frame does.
start_bar <- function(show, total, method, envir = parent.frame()) {
  if (!show) return(list(tick = function(n) NULL, more = function(n) NULL))
  current <- 0
  id <- cli::cli_progress_bar(
    format = paste(method, "{cli::pb_bar} {cli::pb_current}/{cli::pb_total} starts | ETA: {cli::pb_eta}"),
    total = total, .envir = envir)
  list(tick = function(n) {
         current <<- current + n
         cli::cli_progress_update(id = id, set = current, .envir = envir)
       },
       more = function(n) {
         total <<- total + n
         cli::cli_progress_update(id = id, total = total, set = current, .envir = envir)
       })
}

# A progress indicator of the subsampled search's stages and of its steps on
# all working rows: a function to call after each, or NULL.
stage_bar <- function(show, envir = parent.frame()) {
  if (!isTRUE(show)) return(NULL)
  bar <- cli::cli_progress_bar("Subsampled MCD search", total = NA, .envir = envir)
  function() cli::cli_progress_update(id = bar, .envir = envir)
}

tick <- function(progress) if (is.function(progress)) progress()

# The work (working rows times variables) from which the default fit, whose
# deterministic starts have no progress bar of their own, shows its stages
# as progress steps: about 2 seconds (n 10^6 at p 2 with successor
# differences, 2 * 10^7 values).
progress_work <- 2e7

# A function that starts the progress step `msg` (ending the one before) in
# the frame `envir`, or does nothing when `show` is FALSE.
fit_steps <- function(show, envir = parent.frame()) {
  if (!show) return(function(msg) invisible(NULL))
  function(msg) cli::cli_progress_step(msg, .envir = envir)
}
