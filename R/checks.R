# Argument checks shared by the exported functions.  Every message names the
# argument, says what is allowed and shows what was given.

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) return("a data frame")
  if (is.matrix(x)) return(sprintf("a %s matrix", typeof(x)))
  if (is.factor(x)) return("a factor")
  if (length(x) == 1L && is.atomic(x)) return(format(x))
  sprintf("a %s %s of length %d", typeof(x), if (is.list(x)) "list" else "vector", length(x))
}

# A numeric matrix (double, integer or logical) or a data frame whose columns
# are all numeric, returned as a double matrix.  Character and factor columns
# are refused by name: they are never coded silently.
as_data_matrix <- function(x, arg = "X") {
  if (is.data.frame(x)) {
    bad <- !vapply(x, function(col) is.numeric(col) || is.logical(col), logical(1))
    if (any(bad)) {
      nm <- names(x)[bad]
      cls <- vapply(x[bad], function(col) class(col)[1L], character(1))
      stop(sprintf("'%s' must have numeric columns only; column%s %s %s not numeric (%s)",
                   arg, if (sum(bad) > 1L) "s" else "",
                   paste0("'", nm, "'", collapse = ", "),
                   if (sum(bad) > 1L) "are" else "is", paste(cls, collapse = ", ")),
           call. = FALSE)
    }
    x <- as.matrix(x)
    storage.mode(x) <- "double"
    return(x)
  }
  if (!is.matrix(x) || !(is.numeric(x) || is.logical(x))) {
    stop(sprintf("'%s' must be a numeric matrix or a data frame of numeric columns, not %s",
                 arg, describe_value(x)), call. = FALSE)
  }
  if (!is.double(x)) storage.mode(x) <- "double"
  x
}

# Rows of x that hold a missing (NA or NaN) value.
rows_with_na <- function(x) which(rowSums(is.na(x)) > 0L)

check_no_na <- function(x, arg, why) {
  bad <- rows_with_na(x)
  if (length(bad)) {
    stop(sprintf("'%s' has missing values in %d row%s (first: %d); %s",
                 arg, length(bad), if (length(bad) > 1L) "s" else "", bad[1L], why),
         call. = FALSE)
  }
  invisible(x)
}

check_finite <- function(x, arg) {
  bad <- which(rowSums(is.infinite(x)) > 0L)
  if (length(bad)) {
    stop(sprintf("'%s' has infinite values in %d row%s (first: %d)",
                 arg, length(bad), if (length(bad) > 1L) "s" else "", bad[1L]),
         call. = FALSE)
  }
  invisible(x)
}

# A square numeric matrix of order p without missing values.
as_scatter <- function(S, p, arg = "S") {
  if (!is.matrix(S) || !(is.numeric(S) || is.logical(S))) {
    stop(sprintf("'%s' must be a numeric %d x %d matrix, not %s", arg, p, p, describe_value(S)),
         call. = FALSE)
  }
  if (nrow(S) != p || ncol(S) != p) {
    stop(sprintf("'%s' must be a %d x %d matrix to match the %d columns of the data, not %d x %d",
                 arg, p, p, p, nrow(S), ncol(S)), call. = FALSE)
  }
  if (anyNA(S)) stop(sprintf("'%s' must not contain missing values", arg), call. = FALSE)
  if (!is.double(S)) storage.mode(S) <- "double"
  S
}

is_single_number <- function(x) {
  (is.numeric(x) || is.logical(x)) && length(x) == 1L && !is.na(x)
}

# A whole number in [lower, upper].
check_count <- function(x, arg, lower, upper = Inf) {
  if (!is_single_number(x) || x != round(x) || x < lower || x > upper) {
    range <- if (is.finite(upper)) sprintf("between %s and %s", format(lower), format(upper))
             else sprintf("at least %s", format(lower))
    stop(sprintf("'%s' must be a whole number %s, not %s", arg, range, describe_value(x)),
         call. = FALSE)
  }
  as.integer(x)
}

# A single number, finite unless allowed otherwise.
check_number <- function(x, arg, finite = TRUE) {
  if (!is_single_number(x) || (finite && !is.finite(x))) {
    stop(sprintf("'%s' must be a single %snumber, not %s", arg,
                 if (finite) "finite " else "", describe_value(x)), call. = FALSE)
  }
  as.double(x)
}
