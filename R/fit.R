#' Robust scatter matrix by the Minimum Covariance Determinant
#'
#' The fit that users reach first: checks the data, runs one of the three MCD
#' estimators of the package with consistent defaults, copes with singular
#' random starts and exact fits, and returns an object with
#' [print()][print.scatterMcd], [summary()][summary.scatterMcd] and
#' [plot()][plot.scatterMcd] methods.
#'
#' Every estimator looks, among subsets of h working rows, for the one whose
#' cross-product matrix about the origin divided by h has the smallest
#' determinant. By default the fit searches from a few deterministic,
#' location-free starts, each concentrated to convergence (see the section on
#' dimension); `starts = "random"` runs the plain estimators' search of
#' `nsamp` random starts of p + 1 rows refined by `nstep` concentration steps
#' (Rousseeuw and Van Driessen, 1999). The best scatter,
#' times a consistency factor, is the raw estimate; the working rows whose
#' squared distance under it is within a cutoff then form the reweighted
#' estimate. The methods differ in their working rows:
#'
#' * `"auto"` (the default): `"MCDsymALL"` for up to 500 observations,
#'   above that `"MCDsymM"` over a fixed stride order of the rows (a random
#'   order with random starts); see the section
#'   on the default method.
#' * `"MCDsymM"`: the \eqn{N = nm} differences of each
#'   observation from its next `m` observations in cyclic order ([Mdat()]).
#'   Differences do not depend on the location of the data, so no centre is
#'   estimated (a symmetrised scatter, Sirkia, Taskinen and Oja, 2007); time
#'   and memory grow as \eqn{nmp}, linearly in n. Each observation is paired
#'   with its successors in the order of the rows: if the rows are sorted (by
#'   time, by a variable), successive observations are alike and their
#'   differences understate the scatter: `method = "auto"` shuffles them,
#'   an explicit `"MCDsymM"` keeps the order given. Its successive
#'   differences then remove a slowly moving level, so that the scatter is
#'   that of the observations about their local level; but its centre,
#'   distances and flags are taken from one centre, and flag many
#'   observations of a sorted, drifting or autocorrelated series. The fit
#'   warns when the differences of rows far apart in the order are more than
#'   twice as large as those of successive rows (the median squared
#'   distance), which rows in a random order are not.
#' * `"MCDsymALL"`: all \eqn{N = n(n-1)/2} pairwise differences
#'   ([pairdiff()]), also location-free and independent of the row order.
#'   Time and memory grow as \eqn{n^2 p}: 1000 observations give 499 500
#'   working rows. The random starts can be drawn from at most 10 000 000
#'   working rows, which allows n <= 4472.
#' * `"MCD0"`: the observations themselves, about the origin. Use it when the
#'   centre is known to be 0: residuals, differences, data centred by a known
#'   value. On data not centred at 0 it estimates the second moments about 0,
#'   not the covariance matrix.
#'
#' @section Dimension: starts, regularisation and the one answer:
#' **Deterministic starts** (`starts = "deterministic"`, the default). A
#' random start of p + 1 working rows is clean with probability
#' \eqn{(1-e)^{p+1}} when a share e of the working rows is spoiled: at p = 30
#' and 20% of outlying observations (32% of spoiled differences) about
#' \eqn{10^{-5}}, so that 500 random starts hold none. The fit therefore
#' starts from three scatters computed from the working rows without random
#' draws and without a location estimate (differences need none; for
#' `"MCD0"` they are taken about the origin): the cross-product of the
#' spatial signs of the rows, the correlation of their normal scores about
#' the origin, and the cross-product of a tanh transform, each of the rows
#' scaled by robust scales about the origin, and each given, along its
#' eigenvectors, the robust variances of the rows' projections (the
#' construction of Hubert, Rousseeuw and Verdonck, 2012). Each start's h
#' closest working rows are concentrated until the log-determinant falls by
#' less than `refineTol` of [scatterMcdControl()]; above `startScreenRows`
#' working rows the starts first converge on that many rows spread over them
#' and the best one then on all rows. The lowest objective wins; `print()`
#' says which start it was. No random number is drawn, so the fit is the
#' same under any seed, plan or number of workers, and `.Random.seed` is left
#' alone; above 500 observations `"auto"` searches successor differences in a
#' fixed order that puts each row g positions apart from its successor, g
#' near 0.618 n and coprime to n, instead of a random order. The starts are
#' equivariant under permutations of the rows (not for `"MCDsymM"`, whose
#' differences depend on the order) and under rescaling of the variables, but
#' not exactly under rotations: their ranks, signs and bounded transforms
#' depend on the coordinates. The concentration steps themselves are affine
#' equivariant. `starts = "random"` reproduces the earlier default, and
#' `"both"` refines the random search's best subset beside the starts.
#'
#' **Regularised scatter** (`regularise`). When p is at least n, or large for
#' the subset (p above 0.566 of the observations in the subset at coverage
#' 0.5, where noise alone makes the subset's covariance's condition number
#' exceed 50), every subset scatter is singular or nearly so. The fit then
#' runs the concentration steps under
#' \eqn{K = \rho I + (1-\rho) c S_H} in robustly standardised coordinates
#' (each variable divided by its robust scale about the origin), in the
#' manner of the minimum regularised covariance determinant (Boudt et al.,
#' 2020). The weight \eqn{\rho} is the smallest that holds the condition
#' number of K of every start's first subset to `conditionBound` (50), or the
#' `rho` given, and is reported as `fit$rho`; `print()` says that the fit
#' regularised. The subset holds a share `alpha` of the working rows
#' whatever p (for all pairs, the pairs among \eqn{\sqrt{\alpha} n}
#' observations). The weight is never below the one that holds the
#' condition number to \eqn{10^{12}}, beyond which K cannot be inverted in
#' double precision: a larger `conditionBound` is held to that, and a `rho`
#' given below it is an error that names the least weight the data allow.
#' Observations outside the subset also lie beyond its span, where K has
#' only the spread \eqn{\rho}: under a small weight they look far out however
#' clean they are. The fit therefore also takes the weight `rhoFlags`, the
#' smallest of \eqn{\rho}, 0.1, ..., 0.9 at which the rows outside the
#' subset are not systematically farther than the subset's choice of the
#' closest rows explains. The reweighted scatter is formed, with the weight
#' \eqn{\rho}, from the working rows within a cutoff calibrated on the
#' distances of all working rows under the raw K (the cube of the median
#' plus 1.96 MADs of their cube roots, which are near normal: Wilson and
#' Hilferty, 1931; regularised distances are not chi-squared) and within the
#' 99.9% cutoff calibrated on their distances under K with the weight
#' `rhoFlags`. The two screens catch two kinds of outliers: those off the
#' clean observations' structure (spectra with a band that the clean ones
#' lack, along directions of small variance) stand out under the small
#' weight and hide under a large one, while a shift along the directions of
#' largest variance stands out under the large weight. The observations'
#' distances are taken under the reweighted scatter and flagged beyond a
#' cutoff calibrated on them in the same way, times a multiplier simulated
#' for each method (see the section on the flags). This is the
#' reweighting of all pairs (`"MCDsymALL"`, the default up to 500
#' observations). `"MCDsymM"` and `"MCD0"` hold each observation in a few
#' working rows only, and a screen under the small weight drops whole clean
#' observations (18-33% of them flagged on clean data at n 30-60, p 100-200):
#' they give the rows in the subset and those outside it cutoffs of their own
#' under the weight `rhoFlags`, and form `scatter` with that weight.
#' With p above n the fit works in the n-dimensional span of the data (the
#' Woodbury identity and the determinant lemma in its coordinates), so that
#' its cost grows linearly in p; only the returned p x p scatters cost
#' \eqn{O(np^2)}.
#'
#' *What the regularised scatter estimates.* In the standardised
#' coordinates the scatters estimate \eqn{\rho I + (1-\rho) \Sigma_s},
#' \eqn{\Sigma_s} the correlation-like scatter of the standardised
#' variables, scaled back. Their diagonals estimate the variances of
#' \eqn{\Sigma} at normal data (`scatter`'s at 0.96-1.10 times them at
#' n 30-100, p 60-200); their covariances are those of \eqn{\Sigma}
#' shrunk by the factor \eqn{1-\rho}, which makes them invertible. They are
#' not consistent for \eqn{\Sigma} as a whole (with p above n no estimate
#' is): their eigenvalues are pulled towards their mean, and on clean data
#' with correlations \eqn{0.5^{|i-j|}} the mean eigenvalue of
#' \eqn{\Sigma^{-1}} `scatter` is about
#' \eqn{1 + \rho (\mathrm{tr}(\Sigma_s^{-1})/p - 1)} (measured 1.04-1.26
#' there, at weights 0.07-0.28; formerly 1.26-1.68, when `scatter` was
#' formed with `rhoFlags`, as it still is for `"MCDsymM"` and `"MCD0"`).
#' A point that holds half of the observations is still
#' reported as an exact fit. `MCD0()`, `MCDsymALL()` and `MCDsymM()` do not
#' regularise.
#'
#' **One answer: the default fit's candidates and its finish.** A
#' difference-based scatter breaks down near 29% of outlying observations,
#' and before that a shifted group inflates it: a difference of an outlier
#' and a clean observation looks ordinary to it. `method = "auto"` on data
#' that need no regularisation therefore returns one estimate built in
#' three steps:
#'
#' 1. *Candidates.* With at least `stageRowsPerVariable` (10) observations
#'    per variable, concentration steps on the observations with a centre of
#'    their own (h = (n + p + 1)/2) run to convergence from the
#'    location-free estimate, from the deterministic starts of the
#'    observations about their median, and from the best of 200 random
#'    starts of p + 1 observations (fewer above p = 10). The random starts
#'    are drawn from a stream of the fit's own, seeded by the ranks of the
#'    data: the fit stays the same under any seed, plan or number of
#'    workers, and R's random state is left as it was.
#' 2. *Choice.* A candidate counts only if its own estimate leaves more than
#'    1.05 h observations within the 97.5% quantile of \eqn{\chi^2_p} (a
#'    subset fitted to a tight cluster and its neighbours leaves about h).
#'    The best such candidate (lowest log-determinant) replaces the
#'    location-free estimate when the steps from that estimate fail the
#'    check, end higher by more than \eqn{0.5 + 8p/h} (the spread of that
#'    gap on clean data), or when the candidate finds more observations far
#'    out (beyond its cutoff at level `1 - stageLevel`) that the
#'    location-free estimate does not flag than chance allows, and at least
#'    a tenth of them. `finalStageReason` and `print()` say why.
#' 3. *Finish.* From the estimate chosen, one reweighting of the working
#'    rows (the differences) is repeated: it keeps the differences within
#'    twice the 97.5% quantile of \eqn{\chi^2_p} whose two observations are
#'    both kept, and leaves out every observation beyond the flags' cutoff at
#'    level 0.01 (or beyond the same level of the distances' own trimmed
#'    spread, where that lies farther: heavy tails), and those that the
#'    start, or the candidate at level 0.005, found far out, until the
#'    observations left out no longer change. The centre is the mean of the
#'    observations kept; the scale is set so that their median distance is
#'    that of normal data. An answer that flags more than n - h observations
#'    is replaced by the finish from the other estimate where that one does
#'    not.
#'
#' `scatter` (and `cov`), `center`, `distances` and `flagged` are that one
#' estimate: `mahalanobis(x, fit$center, fit$cov)` is `fit$distances`.
#' `finalStage` says which estimate the finish started from
#' (`"location-free"` or `"observations"`), `locationFreeScatter` keeps the
#' location-free reweighted scatter, and `print()` says which answered.
#' On clean data the finish leaves out about 1% of the observations' pairs
#' and keeps most of the location-free scatter's efficiency (shape
#' efficiency 0.75-0.96 of the sample covariance's at n 100-2000, p 2-20,
#' `bench/grid.R`). A method named explicitly (`"MCDsymALL"`, `"MCDsymM"`,
#' `"MCD0"`) returns that estimator alone, with its centre and distances
#' under its scatter.
#'
#' *Data that are not normal.* The flags' cutoff is calibrated for normal
#' data. On heavy-tailed or skewed clean data more observations lie beyond
#' it (multivariate t with 3 degrees of freedom, n = 2000, p = 20: about
#' 35% of the rows, covMcd's about 37%; n = 200, p = 5: 22%, covMcd's 19%):
#' there, a flag says that the observation is far out for a normal model,
#' not that it is an error.
#'
#' @section What the scatter estimates:
#' The consistency factors of [mcdConstants()] make both `scatter` and
#' `rawScatter` estimate the covariance matrix \eqn{\Sigma} of the
#' observations when the clean data are multivariate normal (for `"MCD0"`,
#' normal with centre 0). A fit that keeps the share \eqn{a = h/N} of its
#' working rows is multiplied by \eqn{a / P(\chi^2_{p+2} \le \chi^2_{p,a})}
#' (Croux and Haesbroeck, 1999); the reweighting keeps the working rows whose
#' squared distance is within the 97.5% quantile of \eqn{\chi^2_p} and is
#' multiplied by \eqn{0.975 / P(\chi^2_{p+2} \le \chi^2_{p,0.975})}. A
#' difference of two observations is \eqn{N(0, 2\Sigma)}, so the symmetrised
#' methods halve both factors and double the cutoff.
#'
#' @section The search, its random starts and parallel workers:
#' The fit builds its working rows once and runs the native search of
#' [MCD0()] on them, with the coverage that gives the method's subset size:
#' on one worker without a progress bar as one call, otherwise in chunks of
#' random starts. Each chunk starts where the one before it
#' leaves R's random stream (every start draws p + 1 uniform random numbers),
#' and the chunks' best scatters are compared by their log-determinant, the
#' earlier chunk winning ties. So the fit is the search of one call of
#' [MCD0()], [MCDsymALL()] or [MCDsymM()] with the same seed, and gives its
#' result whenever no start is singular; only two starts in different chunks
#' whose determinants differ by rounding alone could be ranked otherwise. The
#' fit leaves R's generator where that call would, after
#' `starts * (p + 1)` draws.
#'
#' The chunks and the random state at the head of each are fixed before any
#' chunk runs, so the result is the same, bit for bit, on any
#' [future::plan()]: the chunks run in this R process under the default
#' sequential plan and as futures on the user's workers otherwise, one
#' future per worker with an equal share of the starts. Forked workers
#' (`future::multicore`) read the working matrix of this process; other
#' workers receive the data and build the working matrix themselves when it
#' is the larger (differences), else the working matrix. Work that would not
#' pay for the workers' cost (forking or shipping, collecting: see
#' `parallelSeconds` of [scatterMcdControl()]) runs in this process, so a
#' plan never makes a fit slower.
#'
#' **Which fits use the workers.** Only the random starts: the exact
#' search of `starts = "random"` or `"both"` (its chunks of starts) and the
#' subsampled search's subsamples (about a tenth of a second at the default
#' `nsamp`, so in practice only with many more starts), when that work is
#' expected to take at least `parallelSeconds` (1 s). The default fit,
#' `starts = "deterministic"`, runs wholly in this R process on any plan:
#' its concentration steps follow one another, each needing the scatter of
#' the step before, and the pass of one step over all working rows is too
#' short to share (at n = 10^6, p = 5, 10^7 working rows, computing its
#' distances as two futures of half the rows each took longer than the
#' whole pass in this process, even on forked workers that read the rows
#' without copies; see the package's `bench/workers-passes.R`).
#'
#' For one large fit, set a plan with several workers, e.g.
#' `future::plan(future::multisession, workers = 4)`, before calling
#' `scatterMcd(x, starts = "random")`. For many fits (a simulation study), parallelise over the
#' fits instead and keep each fit sequential: call
#' `future.apply::future_lapply(seq_len(R), function(r) scatterMcd(...), future.seed = TRUE)`
#' under a plan of several workers; the fits inside the workers then run
#' sequentially (future's nested plans are sequential by default), and
#' `future.seed = TRUE` gives each fit its own reproducible random stream.
#'
#' Workers other than forked ones (`future::multisession`, `cluster`) are
#' new R processes that load Vendrel from their own library path. When
#' Vendrel is installed in a library that R does not search by default and
#' was attached with `library(Vendrel, lib.loc = ...)`, those workers fail
#' with "there is no package called 'Vendrel'": put that library on the
#' path instead, with `.libPaths(c("path/to/lib", .libPaths()))` before
#' setting the plan (multisession workers start with the library path of
#' the session that creates them: `rscript_libs = .libPaths()` of
#' [future::multisession()], which may also be given), or with the environment variable
#' `R_LIBS` (or `R_LIBS_USER`) set before R starts, which every worker
#' reads; for workers started elsewhere, call `.libPaths()` on them, e.g.
#' `parallel::clusterCall(cl, .libPaths, "path/to/lib")` for a cluster
#' `cl` used by `future::plan(future::cluster, workers = cl)`.
#'
#' **On a cluster.** Any future backend serves, with the same result as in
#' this process: a PSOCK cluster of R processes on other machines (or on
#' this one, over loopback), e.g.
#' `future::plan(future::cluster, workers = c("node1", "node1", "node2", "node2"))`,
#' or a scheduler through future.batchtools, e.g.
#' `future::plan(future.batchtools::batchtools_slurm, workers = 8)` (or
#' `batchtools_multicore` on one machine). Each worker needs Vendrel
#' installed where its R looks (its `.libPaths()`, or `R_LIBS` in its
#' environment), receives the data of its share (the data for the
#' difference methods, the working matrix for `"MCD0"`), and one future per
#' worker is made for each round of about 10 s of work; a batch scheduler
#' adds its own queueing and start-up (seconds per job), so it pays only for
#' searches of minutes (many starts, large `nsamp`). The plan's workers are
#' not asked for random numbers: every chunk carries its random state, and
#' the session's random stream is left where the fit on one process leaves
#' it (a backend that draws from it, as batchtools does for its registries,
#' finds it restored).
#'
#' A fit that runs for more than a couple of seconds shows a progress bar
#' of the starts in interactive sessions (see `progress`). An interrupt
#' (Ctrl-C) stops the fit; R's random state is then somewhere within the
#' fit's draws, so call [set.seed()] again before the next fit that should
#' be reproducible. A random start of more than 64 steps runs as native
#' calls of a bounded number of steps that stop once its steps reach a fixed
#' point (the h rows closest under its scatter are its own, in the same
#' order: every further step repeats it), with the result of all `nstep`
#' steps bit for bit; so a large `nstep` costs only the steps that change
#' the subset (10-25 on ordinary data), and an interrupt is seen within
#' about a second.
#'
#' @section Singular random starts and exact fits:
#' With discrete values or repeated observations (R's own
#' `stackloss[, 1:3]`, for instance), the p + 1 working rows of a random
#' start can span fewer than p dimensions although the data as a whole do
#' not: differences of whole numbers are often equal or proportional, and two
#' equal observations give a zero difference. The start's scatter cannot be
#' inverted and the native search stops as a whole with "inv(): matrix is
#' singular".
#' `scatterMcd()` then finds out which start of the chunk it was (from the
#' random state that the failed search left), runs the chunk's starts before
#' it again, skips it and goes on with the chunk's starts after it; a
#' singular start costs at most the rest of its chunk. Once one has been met,
#' the rows of the starts still to run are worked out in R (the native
#' sampler's draws) and those that span fewer than p dimensions run alone,
#' so that they cost no start twice. The skipped starts are
#' replaced by as many new starts after the last chunk in R's continuing
#' random stream, until `nsamp` starts have run or more than `redraw` starts
#' have been skipped (counted in the order of the stream). The skipped starts
#' are listed in `singularStarts`; the result is reproducible under
#' [set.seed()] and the same on any plan. With `redraw = 0` a singular start
#' is an error that says which start it was and why. The subsampled search
#' (see `search`) checks each start's scatter itself and skips a singular
#' start without replacing it; `redraw` and `singularStarts` concern the
#' exact search.
#'
#' When a subset of h working rows is singular, at least h working rows lie
#' in a lower-dimensional subspace: an *exact fit*. Further starts would end
#' in it again, so the search stops there, warns with the equation of the
#' hyperplane that holds those rows (like `robustbase::covMcd`), and returns
#' the fit with `exactFit` set: `rawScatter` is the (singular) scatter of the
#' h rows, and the reweighting keeps the working rows on the hyperplane.
#' Data that nearly make an exact fit, such as discrete values measured with
#' a little noise, give a subset *near* a hyperplane: a scatter whose
#' standard deviation across some hyperplane is below 1/500 of the
#' observations' spread across it (the range of their middle 90%; about 0.3
#' for normal data). The fit is then regular, but its distances flag the
#' observations off the hyperplane, often many of them; it warns with the
#' equation of the hyperplane, `print()` notes it, and `nearHyperplane`
#' holds it. A large group of observations far out across a hyperplane
#' (10% at 1000 standard deviations of the rest) is near one in the same
#' sense.
#' When more singular starts than `redraw` come from a single point that
#' holds at least as many observations as the subset of [MCD0()] (about half
#' of them), that point is reported as an exact fit too.
#' Data that lie in a subspace as a whole (a constant column, a column that
#' is a combination of others) are refused before any search, with the
#' columns named. Data far from unit scale (values beyond \eqn{2^{\pm 64}})
#' are searched in a power-of-2 unit, which changes no choice of the search,
#' so that no square over- or underflows; columns too far apart for one unit
#' (scaled 1e-80 and 1e80) are each searched in the power of 2 nearest to
#' their own size, which changes only the rounding. Gross values are
#' measured against their own column's size. The scatters are given in the
#' units of the data. The location-free methods see columns far from the
#' origin (N(0, 1) + 1e13) through their exact differences; `"MCD0"` takes
#' their second moments about 0, which doubles cannot tell from those of
#' constant columns, and refuses such data with that explanation.
#'
#' The fewest observations a fit takes: more than p, with a random start of
#' p + 1 working rows in the subset (4 for `"MCDsymALL"` with one variable);
#' for a regularised fit 3, and a subset of at least 2 working rows (5 for
#' `"MCDsymALL"`). Fewer are refused with how many rows remain and why.
#'
#' @param x A numeric matrix, a data frame of numeric (or logical) columns, or
#'   a numeric vector (one variable); observations in rows. Character and
#'   factor columns are refused by name: code them yourself. Columns without
#'   a name are named `V` and their number, and repeated names are made
#'   unique by [make.unique()], so that each name of the fit stands for one
#'   column (as [predict()][predict.scatterMcd] reads new data).
#' @param method Which estimator: `"auto"` (default: all pairs up to 500
#'   observations, successor differences over a stride (or random) order of the rows
#'   above), `"MCDsymM"` (successor differences in the order given),
#'   `"MCDsymALL"` or `"MCD0"`; see Details.
#' @param alpha Coverage: the share of working rows in the optimal subset,
#'   above 0 and at most 1 (below 1 for `"MCDsymM"`). The default 0.5 gives
#'   the highest breakdown point; larger values are more efficient at clean
#'   data and less robust. Values below 0.5 draw a warning.
#' @param m For `"MCDsymM"` only (also when `"auto"` chooses it): the number
#'   of cyclic successors of each observation, a whole number in 1..n. `NULL`
#'   (default) means
#'   `min(10, n - 1)`: more successors use more of the pairs at proportional
#'   cost; `n - 1` uses every ordered pair (each pair twice).
#' @param nsamp Number of random starts, at least 1. Default 500: more starts
#'   make it likelier that the best subset is found, at proportional cost.
#'   Used by `starts = "random"` and `"both"` only (as are `nstep`, `redraw`,
#'   `search` and `refine`): given with the default deterministic
#'   starts, they are ignored with one warning that names them.
#'   `nsamp = "deterministic"`, covMcd's way, is taken as
#'   `starts = "deterministic"`.
#' @param nstep Number of concentration steps per start, at least 1. Default
#'   2, the usual fast-MCD compromise: each step lowers the determinant. A
#'   start stops early, with the same result, once its steps no longer
#'   change it (see the section on the search).
#' @param na.rm If `FALSE` (default), missing and infinite values are an
#'   error that says how many rows have them; if `TRUE`, those rows are
#'   dropped and listed in the fit's `naRows`; if `"partial"`, the fit is
#'   made on the complete rows and each row with some values missing gets a
#'   distance and a flag from its observed values (see the section on rows
#'   with missing values).
#' @param redraw The largest number of singular random starts that may be
#'   skipped and replaced by new ones (see the section on singular starts).
#'   Default 50, a tenth of the default `nsamp`; 0 makes a singular start an
#'   error.
#' @param progress Whether to show a progress bar of the random starts (with
#'   the time left) for a fit that runs longer than a couple of seconds, and
#'   the stages of the default fit (the search, then the candidates and the
#'   finish) on data of at least 2e7 values in its working rows (about 2
#'   seconds). By default the option `Vendrel.progress`, or else
#'   `interactive()`.
#' @param search Which search: `"exact"` runs every random start with its
#'   concentration steps over all N working rows (its time grows as
#'   `nsamp * N`; its random starts can be drawn from at most 10 000 000
#'   working rows); `"subsampled"` runs the starts on nested subsamples of the
#'   working rows (at most 5 of 300 rows each, their best candidates then on
#'   their union, on a screening sample of 20 000 rows and, for large data,
#'   on a random tenth of the rows) and refines the best candidate on all
#'   working rows until the determinant stops decreasing (by less than 0.01%;
#'   Rousseeuw and Van Driessen, 1999): its cost grows slowly with N beyond a
#'   few passes over the working rows, and it has no bound on them. `"auto"`
#'   (default) takes the exact search while `nsamp * N` is at most 4e7 (about
#'   a second) and N at most 10 000 000, the subsampled one above. The
#'   subsamples' work runs on the user's [future::plan()] with the same
#'   result whatever the plan.
#' @param refine For the exact search: if `TRUE`, the best subset is refined
#'   by further concentration steps on all working rows until a step lowers
#'   the log-determinant by no more than `refineTol` of [scatterMcdControl()]
#'   (the subsampled search always does this). Default
#'   `FALSE`: the search is that of [MCD0()], [MCDsymALL()] or [MCDsymM()].
#' @param smallSample If `TRUE` (default), the consistency factors include
#'   the finite-sample multipliers of [mcdSmallSample()], found by simulation,
#'   so that the scatters estimate the covariance matrix also in small
#'   samples: those simulated under the deterministic starts for
#'   `starts = "deterministic"` and `"both"`, under random starts for
#'   `"random"`; `FALSE` for the asymptotic factors alone (then the fit equals
#'   the plain estimator's with the same seed).
#' @param starts Where the search starts: `"deterministic"` (default) from
#'   three scatters computed from the working rows without random draws (see
#'   the section on dimension); `"random"` from `nsamp` random starts, the
#'   search of the plain estimators (the earlier default);
#'   `"both"`, the random search's best subset refined to convergence beside
#'   the deterministic starts, the lowest objective winning.
#' @param regularise Whether to fit the regularised scatter (see the section
#'   on dimension): `"auto"` (default) when p is at least n or large for the
#'   subset, `TRUE` always, `FALSE` never (then p >= n is an error).
#' @param rho The weight of the regularisation target, a number in [0, 1),
#'   or `NULL` (default) to choose it by the condition bound of `control`.
#'   Giving it implies `regularise = TRUE` under `"auto"`.
#' @param flagRule The rule of the cutoff above which an observation's
#'   squared distance is flagged (see the section on the flags):
#'   `"calibrated"` (default), the F bound of Cerioli (2010) times a
#'   multiplier simulated so that a share `flagLevel` of clean normal
#'   observations is flagged at every n and p; `"chisq"`, the
#'   \eqn{1 - }`flagLevel` quantile of \eqn{\chi^2_p}, the rule of
#'   `robustbase::covMcd` and of earlier versions, which flags far more than
#'   `flagLevel` of clean observations when p/n is not small. Not to be
#'   confused with `cutoff` of [MCD0()] and `fit$cutoff`, the bound of the
#'   reweighting. Regularised fits calibrate their cutoff on their
#'   distances, times a simulated multiplier under `"calibrated"`, and
#'   without it at 97.5% under `"chisq"`.
#' @param flagLevel The share of clean normal observations that the flags
#'   may mark, above 0 and at most 0.25; default 0.025.
#' @param control The tuning of the fit: the value of [scatterMcdControl()]
#'   (or a list of its arguments), with the bounds that choose the method and
#'   the search (see the section on regimes) and the subsampled search's
#'   sizes, tolerance and step cap.
#' @return An object of class `"scatterMcd"`, a list with the same fields,
#'   in the same order, whichever method, search or path (regularised,
#'   exact fit) ran; a field that does not apply is `NULL`:
#'   \item{scatter, cov}{the reweighted scatter matrix, p x p, with the
#'     variables as dimnames (`cov` is the same matrix, so that
#'     `mahalanobis(x, fit$center, fit$cov)` works as for other robust
#'     covariance fits);}
#'   \item{rawScatter}{the raw MCD scatter matrix, p x p;}
#'   \item{center}{the robust centre, named by the variables: the origin for
#'     `"MCD0"`, estimated given `scatter` for the location-free methods (see
#'     the section on the centre);}
#'   \item{distances}{the squared robust distance of every row of the data
#'     given from `center` under `scatter`, named by the row names, `NA` for
#'     rows dropped for missing values (and for an exact fit);}
#'   \item{flagged}{logical, per row of the data given: the distance exceeds
#'     `distanceCutoff` (for the incomplete rows of `na.rm = "partial"`,
#'     which took no part in the fit, `newCutoff`; for an exact fit: the
#'     observation is off the hyperplane); `NA` for dropped rows.
#'     `which(fit$flagged)` indexes the data given;}
#'   \item{weights}{per row of the data given: 0 for a flagged observation, 1
#'     otherwise, `NA` for dropped rows (as [weights()] returns);}
#'   \item{distanceCutoff}{the cutoff of the flags by `flagRule` (for a
#'     regularised fit, from the cutoff calibrated on its distances);}
#'   \item{newCutoff, newRows}{the cutoff of the squared distances of rows
#'     that took no part in the fit (new rows given to `predict()`, the
#'     incomplete rows of `na.rm = "partial"`), and what it is calibrated from
#'     (see the section on rows that took no part in the fit); `NULL` for an
#'     exact fit;}
#'   \item{flagRule, flagLevel}{the rule and level of the flags;}
#'   \item{flaggedPairsKept}{for the location-free methods, the number of
#'     flagged observations all of whose differences (working rows) are in
#'     the reweighted subset, so that no difference of theirs looked far out
#'     to the scatter; `NULL` for `"MCD0"`, exact and regularised fits;}
#'   \item{distanceScatter}{the scatter that `distances` are taken under:
#'     `scatter` (kept for code written against earlier versions);}
#'   \item{locationFreeScatter}{for `method = "auto"` on plain data, the
#'     location-free reweighted scatter that the one answer was finished
#'     from or replaced (see the section on dimension); `NULL` otherwise;}
#'   \item{finalStage, missedByScatter}{for the location-free methods
#'     (unless the fit regularised or is an exact fit), `"location-free"` or
#'     `"observations"`: which estimate the default fit's finish started
#'     from (always `"location-free"` for a method named explicitly);
#'     `missedByScatter` counts the flagged observations that the
#'     location-free scatter alone did not flag (`NULL` without a finish);
#'     `finalStageReason` says why the observations' estimate replaced the
#'     location-free one (`NULL` where it did not);}
#'   \item{startWon, startObjectives}{with deterministic starts, the name of
#'     the winning candidate and the objective of each candidate refined on
#'     all working rows; `NULL` for the random search alone;}
#'   \item{rho, rhoFlags}{for a regularised fit, the weight of the target in
#'     both scatters, and in the scatter of the reweighting's second screen;
#'     `NULL` otherwise;}
#'   \item{method}{the method that ran;}
#'   \item{methodRequested}{the `method` argument: `"auto"` or the method;}
#'   \item{order}{`NULL`, or when `"auto"` ran `"MCDsymM"`, the order of
#'     the rows that was searched (random with random starts, the fixed
#'     stride order otherwise): the working rows are those of
#'     `Mdat(x[order, ], m)`;}
#'   \item{alpha, nsamp, nstep, m, redraw}{the arguments used (`m`
#'     is `NULL` unless `"MCDsymM"` ran);}
#'   \item{n, p}{the numbers of observations used and of variables (`n.obs`
#'     is `n` too, so that `princomp(x, covmat = fit)` works: see
#'     [scatterMcd-interop]);}
#'   \item{N, h}{the number of working rows searched and the size of the
#'     optimal subset;}
#'   \item{factorRaw, cutoff, factorRe}{the factors of the raw and reweighted
#'     scatter and the bound on the squared distances of the working rows
#'     under `rawScatter` for the reweighting, as passed to the native
#'     search;}
#'   \item{best}{the optimal subset: h working rows (1-based) in increasing
#'     distance, rows of `x` for `"MCD0"`, of `pairdiff(x)` for
#'     `"MCDsymALL"`, of `Mdat(x, m)` for `"MCDsymM"` (of
#'     `Mdat(x[order, ], m)` when the rows were searched in a random order);}
#'   \item{pairs}{for the difference methods, an h x 2 integer matrix with
#'     columns `i` and `j`: row k says that `best[k]` is observation `i` minus
#'     observation `j` (rows of the data used, `x` below, in the order given
#'     also when the search used a random order); `NULL` for `"MCD0"`;}
#'   \item{smallSampleFactors}{the finite-sample multipliers `raw` and
#'     `reweighted` included in `factorRaw` and `factorRe` (both 1 with
#'     `smallSample = FALSE`);}
#'   \item{workingWeights}{the 0/1 reweighting weight of each of the N
#'     working rows (an integer vector, as `weights(fit, "working")`
#'     returns): 1 for the rows that form `scatter`;}
#'   \item{singularStarts}{the numbers (in the order drawn) of the random
#'     starts that were singular and skipped; `integer(0)` if none;}
#'   \item{starts}{the number of random starts drawn, skipped ones included:
#'     the search consumed `starts * (p + 1)` uniform random numbers, after
#'     the one call of [sample.int()] that draws `order`, if any (for the
#'     exact search);}
#'   \item{search}{the random search that ran, `"exact"` or `"subsampled"`;
#'     `"none"` with deterministic starts alone, `"regularised"` for the
#'     regularised fit;}
#'   \item{objective}{the MCD objective of the raw subset: the
#'     log-determinant of the cross-product of its h working rows divided by
#'     h (`-Inf` for an exact fit); the lower, the better the search did;}
#'   \item{refineSteps}{the concentration steps on all working rows after the
#'     random starts (0 for the exact search without `refine`);}
#'   \item{exactFit}{`NULL`, or for an exact fit a list with the unit normal
#'     `coefficients` a and the `constant` c of the hyperplane
#'     \eqn{a^T x = c} (c = 0 for `"MCD0"`), the `observations` (rows of `x`)
#'     on it, the number `workingRows` of working rows on it, and the
#'     `equation` as text;}
#'   \item{nearHyperplane}{`NULL`, or for a fit that is near an exact one
#'     (see the section on exact fits) a list with the `scatter` near
#'     singular (`"raw"`, `"reweighted"` or `"distances"`), the unit normal
#'     `coefficients` a and `constant` c of the hyperplane \eqn{a^T x = c}
#'     that it is near, the `spread` across it (the scatter's standard
#'     deviation over the 5% to 95% range of the observations' \eqn{a^T x})
#'     and the `equation` as text;}
#'   \item{naRows}{the rows of the original data dropped for missing or
#'     infinite values (`integer(0)` if none);}
#'   \item{partialRows, partialDistances, observedCount, partialX}{with
#'     `na.rm = "partial"`, the positions of the incomplete rows in the data
#'     given, their raw distances on their observed values, the numbers of
#'     those values and the rows themselves (see the section on rows with
#'     missing values); `NULL` otherwise;}
#'   \item{x}{the data used, a numeric matrix (rows with missing or infinite
#'     values dropped) in the order given, kept for [plot()][plot.scatterMcd];}
#'   \item{call}{the matched call;}
#'   \item{control}{the [scatterMcdControl()] used.}
#' @references
#' Rousseeuw, P. J. and Van Driessen, K. (1999). A fast algorithm for the
#' minimum covariance determinant estimator. *Technometrics* 41, 212--223.
#'
#' Croux, C. and Haesbroeck, G. (1999). Influence function and efficiency of
#' the minimum covariance determinant scatter matrix estimator. *Journal of
#' Multivariate Analysis* 71, 161--190.
#'
#' Hubert, M., Rousseeuw, P. J. and Verdonck, T. (2012). A deterministic
#' algorithm for robust location and scatter. *Journal of Computational and
#' Graphical Statistics* 21, 618--637.
#'
#' Boudt, K., Rousseeuw, P. J., Vanduffel, S. and Verdonck, T. (2020). The
#' minimum regularized covariance determinant estimator. *Statistics and
#' Computing* 30, 113--128.
#'
#' Sirkia, S., Taskinen, S. and Oja, H. (2007). Symmetrised M-estimators of
#' multivariate scatter. *Journal of Multivariate Analysis* 98, 1611--1629.
#' @seealso [plot.scatterMcd()], [summary.scatterMcd()], [predict.scatterMcd()]; [MCD0()],
#'   [MCDsymALL()] and [MCDsymM()] for the plain estimators.
#' @export
#' @examples
#' set.seed(1)
#' fit <- scatterMcd(stackloss)
#' fit
#' summary(fit)
#' stackloss[which(fit$flagged), ]
#' plot(fit, which = "distance")
#'
#' # Location-free: a shift of the data moves the centre, not the scatter.
#' shifted <- scatterMcd(stackloss + 100)
#' all.equal(shifted$scatter, fit$scatter)
#' all.equal(shifted$center - 100, fit$center)
#'
#' # Rows with missing values: per-observation results in the rows given.
#' aq <- scatterMcd(airquality, na.rm = TRUE)
#' airquality[which(aq$flagged), ]
#'
#' # Successor differences in the order given, and the origin-based fit on
#' # data centred by a known value.
#' scatterMcd(stackloss[, 1:3], method = "MCDsymM")
#' scatterMcd(sweep(stackloss, 2, c(60, 21, 86, 17)), method = "MCD0")
scatterMcd <- function(x, method = c("auto", "MCDsymM", "MCDsymALL", "MCD0"), alpha = 0.5, m = NULL,
                       nsamp = 500, nstep = 2, na.rm = FALSE, redraw = 50, smallSample = TRUE,
                       progress = getOption("Vendrel.progress", interactive()),
                       search = c("auto", "exact", "subsampled"), refine = FALSE,
                       starts = c("deterministic", "random", "both"), regularise = "auto", rho = NULL,
                       flagRule = c("calibrated", "chisq"), flagLevel = 0.025,
                       control = scatterMcdControl()) {
  cl <- match.call()
  # covMcd's way of asking for deterministic starts
  if (identical(nsamp, "deterministic")) {
    starts <- "deterministic"
    nsamp <- 500
    cl$nsamp <- NULL
  }
  requested <- check_method(method)
  flags <- check_flag_rule(flagRule, flagLevel)
  search <- check_search(search)
  starts <- check_starts(starts)
  regularise <- check_regularise(regularise, rho)
  check_flag(refine, "refine")
  check_flag(progress, "progress")
  check_flag(smallSample, "smallSample")
  control <- as_control(control)
  # the rows used first: the plan follows from their numbers
  data <- screen_scale(clean_rows(x, na.rm), about_origin = requested == "MCD0")
  plan <- fit_plan(nrow(data$X), ncol(data$X),
                   list(method = requested, alpha = alpha, m = m, nsamp = nsamp, nstep = nstep,
                        search = search, starts = starts, regularise = regularise, rho = rho,
                        refine = refine, smallSample = smallSample, redraw = redraw,
                        dropped = length(data$naRows), given = names(cl)[-1L]),
                   control, data$size)
  if (plan$method == "MCDsymM") check_successors(data$X, plan$m)
  for (w in plan$warnings) warning(w, call. = FALSE)
  a <- c(plan, data[c("X", "naRows", "screenedRows", "rowNames", "partial")])
  a$flags <- flags
  rm(data)
  # p >= n: every subset is singular, which the regularisation is for; a
  # constant (or zero) column is still refused
  if (a$rankCheck == "flat") check_no_flat_column(a$X, about_origin = a$method == "MCD0")
  else check_full_rank(a$X, about_origin = a$method == "MCD0")
  # the rows in the search's order and unit, once
  a <- search_data(a)
  # the default fit's stages on large data, as progress steps
  steps <- fit_steps(isTRUE(progress) && !a$random && as.numeric(a$sizes$N) * ncol(a$X) >= progress_work)
  steps(sprintf("Building and searching %s working rows", format(as.numeric(a$sizes$N), big.mark = ",", scientific = FALSE)))
  Z <- working_matrix(a$method, a$Xu, a$m)
  found <- if (a$regularised) regularised_fit(a, Z, a$tuning, a$rho, control)
           else run_search(a, Z, a$tuning, progress, a$refine, control, a$starts)
  # the scatters in the units of the data, which must be doubles
  held <- lapply(found[c("rawScatter", "reScatter")], function(S) {
    check_held(data_scatter(S, a$unit, colnames(a$X)), is.null(found$exactFit))
  })
  # MCD0's working rows are the observations: those of the reweighted subset
  # stay within the calibrated cutoff
  inside <- if (a$method == "MCD0" && is.null(found$exactFit) && !a$regularised) found$weights == 1L
  obs <- observations(a$X, a$method, found$exactFit, a$unit, found$reScatter,
                      regularised = if (a$regularised) found$kernel else FALSE,
                      flags = a$flags, inside = inside)
  a$control <- control
  # successive differences in the order given: does that order carry
  # structure that the flags from one centre do not allow for?
  if (a$method == "MCDsymM" && a$rowOrder == "given" && is.null(found$exactFit) && !a$regularised) {
    warn_order_structure(in_unit(a$X, a$unit), found$reScatter)
  }
  if (a$oneAnswer) steps("Weighing the observations' candidates and finishing the answer")
  obs <- answer_step(a, found, obs, Z)
  rm(Z)
  if (!is.null(obs$scatter)) {
    # the one answer's scatter replaces the location-free one, kept apart
    held$locationFree <- held$reScatter
    held$reScatter <- check_held(data_scatter(obs$scatter, a$unit, colnames(a$X)), TRUE)
  }
  if (!is.null(obs$workingWeights)) found$weights <- obs$workingWeights
  fit <- new_scatterMcd(a, found, obs, held, control, cl)
  if (!is.null(fit$exactFit)) {
    warning(singularity_message(scatter_verdict(fit$rawScatter)$kind, "fit", fit = fit), call. = FALSE)
  }
  if (!is.null(fit$nearHyperplane)) {
    warning(singularity_message("regular", "near", fit = fit), call. = FALSE)
  }
  fit
}

# A scatter S of the search's unit in the units of the data (the unit is a
# power of 2: exact), named by the variables `vars`.
data_scatter <- function(S, unit, vars) {
  S <- scatter_from_unit(S, unit)
  dimnames(S) <- list(vars, vars)
  S
}

# A scatter in the units of the data must be a matrix of doubles: finite,
# and with a positive diagonal unless it is an exact fit's.
check_held <- function(S, positive) {
  dg <- diag(S)
  bad <- which(!is.finite(dg) | (positive & !(dg > 0)))
  if (length(bad)) stop_unheld_scatter(sprintf("column '%s'", colnames(S)[bad[1L]]), dg[bad[1L]])
  if (any(!is.finite(S))) stop_unheld_scatter("some pairs of columns", if (anyNA(S)) NaN else Inf)
  invisible(S)
}

# The fit object, assembled once from the record `a` (the plan with the data
# and the search's order and unit), the search's result `found` (in the
# search's unit and row order), the observations' results `obs` and the
# search's scatters in the units of the data, `held`: the same fields on
# every path (NULL where one does not apply), the
# per-observation results in the numbering of the data given.
new_scatterMcd <- function(a, found, obs, held, control, call) {
  X <- a$X
  k <- a$tuning
  exactFit <- found$exactFit
  if (!is.null(exactFit) && !is.null(a$order)) {
    exactFit$observations <- sort(a$order[exactFit$observations])
  }
  pairs <- working_pairs(a$method, nrow(X), a$m, found$best, a$order)
  # per row of the data given, NA for the rows dropped, an infinite distance
  # for those screened out
  out <- c(a$naRows, a$screenedRows)
  used <- if (length(out)) seq_along(a$rowNames)[-out] else seq_along(a$rowNames)
  full <- function(v, na, screened) {
    # every row given was used: the results themselves, named
    if (length(used) == length(a$rowNames) && typeof(v) == typeof(na) && is.null(attributes(v))) {
      return(stats::setNames(v, a$rowNames))
    }
    out <- rep(na, length(a$rowNames))
    out[used] <- v
    out[a$screenedRows] <- screened
    stats::setNames(out, a$rowNames)
  }
  scatter <- held$reScatter
  fit <- list(
    # cov, center and n.obs: what princomp(covmat = ) and other readers of
    # covariance lists take
    scatter = scatter, rawScatter = held$rawScatter, cov = scatter, n.obs = nrow(X),
    center = obs$center, distances = full(obs$distances, NA_real_, Inf),
    flagged = full(obs$flagged, NA, TRUE), weights = full(obs$weights, NA_real_, 0),
    distanceCutoff = obs$cutoff, newCutoff = NULL, newRows = NULL,
    flagRule = a$flags$rule, flagLevel = a$flags$level,
    flaggedPairsKept = flagged_pairs_kept_of(a, found, obs, pairs, X),
    distanceScatter = scatter, locationFreeScatter = held$locationFree,
    finalStage = obs$stage, finalStageReason = obs$why, missedByScatter = obs$missed,
    startWon = found$startWon, startObjectives = found$startObjectives,
    rho = found$rho, rhoFlags = found$rhoFlags,
    method = a$method, methodRequested = a$methodRequested, order = a$order,
    alpha = a$alpha, nsamp = a$nsamp, nstep = a$nstep, m = a$m, redraw = a$redraw,
    n = nrow(X), p = ncol(X), N = as.numeric(a$sizes$N), h = as.numeric(a$sizes$h),
    factorRaw = k$factorRaw, cutoff = k$cutoff, factorRe = k$factorRe, smallSampleFactors = k$small,
    best = found$best, pairs = pairs, workingWeights = found$weights,
    singularStarts = found$singularStarts, starts = found$starts, search = a$search,
    # the objective of the data: the log-determinant in the unit, moved
    objective = found$objective + unit_log_det(a$unit, ncol(X)),
    refineSteps = found$refineSteps, exactFit = exactFit, nearHyperplane = NULL,
    naRows = a$naRows, screenedRows = a$screenedRows,
    partialRows = NULL, partialDistances = NULL, observedCount = NULL, partialX = NULL,
    x = X, call = call, control = control)
  fit <- structure(fit, class = "scatterMcd")
  # the cutoff of rows that took no part in the fit (cutoff.R)
  fit <- add_new_rows(fit, obs)
  # rows with some values missing (na.rm = "partial"): distances from their
  # observed values
  if (!is.null(a$partial)) fit <- add_partial_rows(fit, a$partial)
  # a subset near a hyperplane flags the observations off it (as an exact
  # fit would), which the fit says
  nh <- near_hyperplane(fit)
  if (!is.null(nh)) fit["nearHyperplane"] <- list(nh)
  fit
}

# For the difference methods (unregularised, not an exact fit): how many
# flagged observations have all their working rows in the reweighted subset;
# NULL otherwise.
flagged_pairs_kept_of <- function(a, found, obs, pairs, X) {
  if (is.null(pairs) || !is.null(found$exactFit) || a$regularised) return(NULL)
  flagged_pairs_kept(obs$flagged, found$weights, function(rows) {
    increasing_working_pairs(a$method, nrow(X), a$m, rows, a$order)
  })
}

# working_pairs() of working rows in increasing order (those that which()
# gives).  For all pairs, observation i is then found by one merge of the
# rows with the pairs before each observation (findInterval()) rather than
# by a square root per row.
increasing_working_pairs <- function(method, n, m, rows, order = NULL) {
  if (method != "MCDsymALL") return(working_pairs(method, n, m, rows, order))
  before <- pairs_before(n)
  # the largest i with before[i] < row
  i <- findInterval(rows - 1, before)
  j <- as.integer(i + (rows - before[i]))
  if (is.null(order)) cbind(i = i, j = j) else cbind(i = order[i], j = order[j])
}

# The names of the fields of every fit, in their order.
fit_fields <- c("scatter", "rawScatter", "cov", "n.obs", "center", "distances", "flagged", "weights",
                "distanceCutoff", "newCutoff", "newRows", "flagRule", "flagLevel", "flaggedPairsKept", "distanceScatter", "locationFreeScatter", "finalStage", "finalStageReason", "missedByScatter", "startWon",
                "startObjectives", "rho", "rhoFlags", "method", "methodRequested", "order", "alpha",
                "nsamp", "nstep", "m", "redraw", "n", "p", "N", "h", "factorRaw", "cutoff", "factorRe",
                "smallSampleFactors", "best", "pairs", "workingWeights", "singularStarts", "starts",
                "search", "objective", "refineSteps", "exactFit", "nearHyperplane", "naRows", "screenedRows", "partialRows",
                "partialDistances", "observedCount", "partialX", "x", "call", "control")

# ---------------------------------------------------------------------------
# Working rows

# The number of all-pairs rows before observation i's, for i in 1..n:
# (i - 1) n - (i - 1) i / 2, in doubles (exact, and no count overflows).
pairs_before <- function(n) {
  s <- seq_len(n) - 1
  s * n - s * (s + 1) / 2
}

# The observations (i, j) that working rows stand for: row k of pairdiff()
# is the k-th pair in lexicographic order, row (i - 1) m + k of Mdat() is
# observation i minus its k-th cyclic successor.  Numbered as the rows of
# the data the working rows were built from, or, given the search's row
# `order` (row i of those data is observation order[i]), as the data given.
working_pairs <- function(method, n, m, rows, order = NULL) {
  if (method == "MCD0") return(NULL)
  if (method == "MCDsymALL") {
    rows <- as.numeric(rows)
    # i is the largest with before[i] < row
    before <- pairs_before(n)
    # before[i] < row solves a quadratic in i - 1: its root, then a step
    # either way where the root's rounding put it one off (all values are
    # whole numbers below 2^53, exact in doubles)
    b <- 2 * n - 1
    i <- floor((b - sqrt(b * b - 8 * rows)) / 2) + 1
    k <- rows - before[i]
    off <- which(k < 1 | k > n - i)
    if (length(off)) {
      io <- i[off] - (k[off] < 1) + (k[off] > n - i[off])
      i[off] <- io
      k[off] <- rows[off] - before[io]
    }
    j <- i + k
  } else {
    # in integer arithmetic while the row numbers fit (faster than doubles)
    r0 <- if (is.integer(rows)) rows - 1L
          else if (length(rows) && max(rows) <= .Machine$integer.max) as.integer(rows) - 1L
          else as.numeric(rows) - 1
    m <- if (is.integer(r0)) as.integer(m) else m
    i <- r0 %/% m + 1L
    j <- (i + r0 %% m) %% as.integer(n) + 1L
  }
  if (is.null(order)) cbind(i = as.integer(i), j = as.integer(j)) else cbind(i = order[i], j = order[j])
}
