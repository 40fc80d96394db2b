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
# futures on two forked workers take 0.2-0.3 s besides their work (future's
# bookkeeping, forking, the children's start and the collecting of their
# results; of this process's CPU, 0.05-0.1 s);
# a plan that does not fork ships each future's data, at 6-15 ms per MB and
# worker (16 MB took 0.18 s to reach two multisession workers, a whole
# working matrix of 80 MB 2.3 s).  With the data in the futures'
# expressions (shipped_expression()), 16 MB reached the second of two
# multisession workers 0.08 s after the map began and 80 MB 0.37 s on a
# machine of 15 cores, 2-3 ms per MB and worker; the estimate keeps the
# figure of two shared cores.
futures_seconds <- 0.3
shipping_seconds_per_mb <- 0.01

# A job of a batch backend (future.batchtools) is written to a registry on
# disk, queued, started as a new R process and collected from the disk:
# two trivial jobs of batchtools_multicore took 3-7 s on the development
# machine under load, and a scheduler's queue adds its own wait.
batch_job_seconds <- 5

# Whether the plan's futures are jobs of a batch backend.
plan_batch <- function() {
  isNamespaceLoaded("future") && inherits(future::plan("next"), "batchtools")
}

# The number of workers that work expected to take `secs` seconds in this
# process runs on, `mb` megabytes of data going to each worker of a plan
# that does not fork: the plan's workers when that saves at least twice what
# handing the work to them costs, and the work is expected to take at least
# the control's parallelSeconds; otherwise 1 (it runs here).  So a plan
# never makes a fit slower: work too small to pay stays in this process.
paying_workers <- function(secs, mb, control) {
  workers <- plan_workers()
  if (workers <= 1L || secs < control$parallelSeconds) return(1L)
  cost <- (if (plan_batch()) batch_job_seconds else futures_seconds) +
    if (plan_forks()) 0 else workers * mb * shipping_seconds_per_mb
  if (secs * (1 - 1 / workers) < 2 * cost) 1L else as.integer(workers)
}

# Maps the subsamples' work on the user's future plan (sequential when none
# is set); the result does not depend on the plan.
future_map <- function(X, FUN, ...) {
  if (plan_workers() <= 1L) return(lapply(X, FUN, ...))
  on_workers(plan_lapply(X, FUN, ...))
}

# lapply(X, FUN, ...) on the plan's workers: one future per worker, each with
# a run of consecutive elements of X, whose results come back in order.  The
# futures are made with their globals given (FUN, its arguments and the
# run), so that future does not search FUN for them, and are waited for one
# after another with future::value(), which blocks until that future is
# done (a forked worker's result is read when the child ends, a cluster
# worker's from its connection; batchtools polls its registry).  The map of
# future.apply waits by polling every future in turn, which cost this
# process 0.6-0.7 s of CPU during 18 s of work on two multicore workers: on a
# loaded machine that is taken from the workers themselves.  Each future's
# value is signalled here as usual (an error on a worker is an error of the
# map).  Some backends draw from this process's random stream (batchtools
# draws a seed for each registry it makes): the stream is left as it was.
#
# A fork reads the run, FUN and the arguments as globals, without copies.
# A worker of another plan receives them in the future's expression itself,
# serialized here (shipped_expression()), except when future's debugging
# output is on, which prints every future's expression.
plan_lapply <- function(X, FUN, ...) {
  if (length(X) == 0L) return(list())
  restore <- keep_rng_state()
  on.exit(restore())
  args <- list(...)
  workers <- max(1L, min(length(X), plan_workers()))
  runs <- split(seq_along(X), ceiling(seq_along(X) / ceiling(length(X) / workers)))
  # the arguments are the same for every worker: serialized once
  shared <- if (!plan_forks() && !isTRUE(getOption("future.debug"))) serialize(args, NULL)
  # a worker that cannot load Vendrel fails with R's bare "there is no
  # package called"; that case is told what to do (stop_no_package())
  tryCatch(collect_futures(X, FUN, args, runs, shared), error = function(e) {
    if (is_no_package_error(e)) stop_no_package(e)
    stop(e)
  })
}

# The futures of plan_lapply(), one per run of X, and their values in order.
collect_futures <- function(X, FUN, args, runs, shared) {
  futures <- lapply(unname(runs), function(run) {
    if (is.null(shared)) {
      globals <- future::as.FutureGlobals(list(x = X[run], FUN = FUN, args = args))
      # future measures the globals' size (for its option
      # future.globals.maxSize) unless told: object.size() of a working
      # matrix's 200 000 row names took 0.3 s of this process per future.
      # The numbers' bytes stand for it.
      attr(globals, "total_size") <- payload_bytes(globals)
      expr <- quote(do.call(lapply, c(list(x, FUN), args)))
    } else {
      globals <- list()
      expr <- shipped_expression(serialize(list(x = X[run], FUN = FUN), NULL), shared)
    }
    future::future(expr, substitute = FALSE, globals = globals, packages = "Vendrel", seed = NULL,
                   lazy = FALSE)
  })
  out <- unlist(lapply(futures, future::value), recursive = FALSE, use.names = FALSE)
  names(out) <- names(X)
  out
}

# Whether `e` says that a worker found no package Vendrel: R's error of
# loadNamespace() (class packageNotFoundError), or future's error carrying
# its message (in English, or in this session's language).
is_no_package_error <- function(e) {
  if (inherits(e, "packageNotFoundError")) return(identical(e$package, "Vendrel"))
  msg <- conditionMessage(e)
  if (!grepl("Vendrel", msg, fixed = TRUE)) return(FALSE)
  heads <- unique(c("there is no package called", sub(" *%s.*$", "", gettext("there is no package called %s",
                                                                             domain = "R-base"))))
  any(vapply(heads, grepl, NA, x = msg, fixed = TRUE))
}

# The error of a map whose workers could not load Vendrel: where this
# session loaded it from, whether that is on its library path, and how to
# put it there for the workers.  The condition keeps the classes of the
# one signalled, and that one as `original`.
stop_no_package <- function(e) {
  lib <- normalizePath(dirname(getNamespaceInfo("Vendrel", "path")), winslash = "/", mustWork = FALSE)
  on_path <- lib %in% normalizePath(.libPaths(), winslash = "/", mustWork = FALSE)
  where <- if (on_path) {
    sprintf("This session loaded Vendrel from '%s', which is on its library path (.libPaths()), but the workers' R does not search it", lib)
  } else {
    sprintf("This session loaded Vendrel from '%s' (library(Vendrel, lib.loc = ...)), which is not on its library path (.libPaths()); workers started by future::multisession() take that path, so they do not look there", lib)
  }
  msg <- paste0(
    "the plan's workers could not load Vendrel (", conditionMessage(e), "), which they need to run the random starts. ",
    where, ". Put the library on the path before setting the plan: ",
    sprintf(".libPaths(c(\"%s\", .libPaths())), then future::plan() again; ", lib),
    sprintf("or set the environment variable R_LIBS=%s before R starts, which every worker reads; ", lib),
    sprintf("for the workers of a cluster cl, parallel::clusterCall(cl, .libPaths, \"%s\"). ", lib),
    "See the section on parallel workers in ?scatterMcd.")
  stop(structure(class = unique(c("vendrelWorkerLibraryError", class(e))),
                 list(message = msg, call = NULL, original = e)))
}

# The expression of a future that runs lapply(x, FUN, ...) from `work`, the
# serialized list(x, FUN), and `args`, the serialized list of FUN's further
# arguments, which it holds as constants.  future sends a cluster worker
# (multisession, PSOCK) each global of a future in a call of its own,
# answered before the next goes, and then the expression; this process's
# ends of the sockets keep Nagle's algorithm (parallelly sets no delay on
# the workers' ends), so that a message whose last writes are small can wait
# 40 ms for the worker's delayed acknowledgement.  In a search of MCD0 at
# n = 200 000, p = 10 on two multisession workers (a working matrix of
# 16 MB, the chunks' random states and run_chunk_run()), the second worker
# started its work 0.35 s after the map began with the three as globals,
# 0.15 s with them as one serialized global, 0.08 s with them in the
# expression.  The raw vectors are assigned before they are read, so that
# no error's call holds them.  R's portable format (XDR) lets the workers
# run on machines of any byte order.
shipped_expression <- function(work, args) {
  bquote(local({
    work <- .(work)
    args <- .(args)
    work <- unserialize(work)
    do.call(lapply, c(list(work$x, work$FUN), unserialize(args)))
  }))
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

# The bytes of the numbers, logicals and strings' pointers in `x` (lists
# taken apart, anything else counted as nothing): what sending `x` costs,
# within the strings' own bytes, found without object.size().
payload_bytes <- function(x) {
  if (is.list(x)) return(sum(vapply(x, payload_bytes, 0)))
  if (is.atomic(x)) 8 * length(x) else 0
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
