# Installs the shared object as R CMD INSTALL does by default and, beside it
# in libs/kernels, the archive of the row kernels (see Makevars) with the two
# headers that declare them: what the test harness links.
dest <- file.path(R_PACKAGE_DIR, paste0("libs", R_ARCH))
dir.create(dest, recursive = TRUE, showWarnings = FALSE)
file.copy(Sys.glob(paste0("*", SHLIB_EXT)), dest, overwrite = TRUE)
if (file.exists("symbols.rds")) file.copy("symbols.rds", dest, overwrite = TRUE)
kernels <- file.path(dest, "kernels")
dir.create(kernels, showWarnings = FALSE)
file.copy(c("kernels.a", "kernels.h", "kernel_builds.h"), kernels, overwrite = TRUE)
