# The user's future plan: how many workers it has, maps over them, and what
# an interrupt leaves behind.  A fit on the default sequential plan never
# loads future.

# Workers of the user's future plan: 1 unless a plan was set through future
# (which is then loaded), so that a fit on the default plan never loads it.
plan_workers <- function() if (isNamespaceLoaded("future")) future::nbrOfWorkers() else 1L

# Whether the plan's workers are forks of this process (multicore), which
# read its objects without copies; other plans (multisession, cluster)
# receive every future's data through a connection.
plan_forks <- function() {
  isNamespaceLoaded("future") && inherits(future::plan("next"), "multicore")
}

# What handing work to the plan's workers costs, measured by
# bench/workers.R on the development machine (two cores, reference BLAS):
# future.apply's futures on two forked workers cost 0.2-0.3 s besides their
# work (future's bookkeeping, forking, and the children's first garbage
# collection, which copies the pages of the session's heap that it marks);
# a plan that does not fork ships each future's data, at 6-15 ms per MB and
# worker (16 MB took 0.18 s to reach two multisession workers, a whole
# working matrix of 80 MB 2.3 s).
futures_seconds <- 0.3
shipping_seconds_per_mb <- 0.01

# The number of workers that work expected to take `secs` seconds in this
# process runs on, `mb` megabytes of data going to each worker of a plan
# that does not fork: the plan's workers when that saves at least twice what
# handing the work to them costs, and the work is expected to take at least
# the control's parallelSeconds; otherwise 1 (it runs here).  So a plan
# never makes a fit slower: work too small to pay stays in this process.
paying_workers <- function(secs, mb, control) {
  workers <- plan_workers()
  if (workers <= 1L || secs < control$parallelSeconds) return(1L)
  cost <- futures_seconds + if (plan_forks()) 0 else workers * mb * shipping_seconds_per_mb
  if (secs * (1 - 1 / workers) < 2 * cost) 1L else as.integer(workers)
}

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
