# The user's future plan: how many workers it has, maps over them, and what
# an interrupt leaves behind.  A fit on the default sequential plan never
# loads future.

# Workers of the user's future plan: 1 unless a plan was set through future
# (which is then loaded), so that a fit on the default plan never loads it.
plan_workers <- function() if (isNamespaceLoaded("future")) future::nbrOfWorkers() else 1L

# Maps the subsamples' work on the user's future plan (sequential when none
# is set); the result does not depend on the plan.
future_map <- function(X, FUN, ...) {
  if (plan_workers() <= 1L) return(lapply(X, FUN, ...))
  on_workers(future.apply::future_lapply(X, FUN, ..., future.seed = FALSE))
}

# Runs `expr`, a map over the plan's workers.  When it does not return (an
# interrupt, an error), the plan's workers are restarted: they may still be
# running the abandoned futures, or the connection to one may hold a result
# read only in part, and the next map on them could wait for good.  The plan
# is set again as it was (future then starts fresh workers).
on_workers <- function(expr) {
  done <- FALSE
  on.exit(if (!done) restart_workers())
  value <- expr
  done <- TRUE
  value
}

restart_workers <- function() {
  if (!isNamespaceLoaded("future")) return(invisible(NULL))
  old <- future::plan("list")
  # leaving the plan shuts its workers down (a worker that cannot be told to
  # is left to end by itself); setting it again starts fresh ones
  tryCatch(future::plan(future::sequential), error = function(e) NULL)
  future::plan(old)
  invisible(NULL)
}
