# Argument checks shared by the exported functions.  Every message names the
# argument, says what is allowed and shows what was given.

# "a" or "an" before a word.
with_article <- function(word) {
  paste(if (grepl("^[aeiou]", word)) "an" else "a", word)
}

# A short description of a value for an error message: the value itself when
# it is a single number or logical (with the digits that tell it from its
# neighbours: 1.0000001 is not shown as 1, the bound it passes), the string
# when it is one string, and its kind and size otherwise.
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %s rows and %s columns", format(nrow(x)), format(ncol(x))))
  }
  if (is.factor(x)) return(sprintf("a factor of length %s", format(length(x))))
  if (is.function(x)) return("a function")
  type <- typeof(x)
  if (is.matrix(x)) {
    return(sprintf("%s matrix (%s x %s)", with_article(type), format(nrow(x)), format(ncol(x))))
  }
  if (is.list(x)) return(sprintf("a list of length %s", format(length(x))))
  if (length(x) == 1L && is.atomic(x)) {
    if (is.character(x)) {
      return(if (is.na(x)) "NA (a string)" else sprintf("the string \"%s\"", encodeString(x)))
    }
    if (is.raw(x)) return(sprintf("the raw byte %s", format(x)))
    if (is.numeric(x) || is.logical(x)) return(format_exact(x))
  }
  sprintf("%s vector of length %s", with_article(type), format(length(x)))
}

# A single number in the fewest of 7, 15 or 17 significant digits that give
# it back exactly (17 always do).
format_exact <- function(x) {
  if (!is.double(x) || !is.finite(x)) return(format(x))
  for (digits in c(7L, 15L)) {
    text <- format(x, digits = digits)
    if (as.numeric(text) == x) return(text)
  }
  format(x, digits = 17L)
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
rows_with_na <- function(x) if (anyNA(x)) which(rowSums(is.na(x)) > 0L) else integer(0)

# Rows of x that hold an infinite value.
rows_with_inf <- function(x) {
  # min() and max() read x where it lies (range() would copy it first);
  # without a value that is not NA they warn and give +-Inf, and the rows
  # below are then none
  ends <- suppressWarnings(c(min(x, na.rm = TRUE), max(x, na.rm = TRUE)))
  if (!length(x) || all(is.finite(ends))) return(integer(0))
  which(rowSums(is.infinite(x)) > 0L)
}

check_no_na <- function(x, arg, why) {
  stop_bad_rows(rows_with_na(x), arg, "missing", why)
  invisible(x)
}

check_finite <- function(x, arg, why = "remove those rows or replace the values (an infinite value has no finite scatter)") {
  stop_bad_rows(rows_with_inf(x), arg, "infinite", why)
  invisible(x)
}

# The error for rows `bad` of `arg` that hold `what` values, if any.
stop_bad_rows <- function(bad, arg, what, why) {
  if (!length(bad)) return(invisible(NULL))
  stop(sprintf("'%s' has %s values in %d row%s (first: %d); %s",
               arg, what, length(bad), if (length(bad) > 1L) "s" else "", bad[1L], why),
       call. = FALSE)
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

# A single number; TRUE and FALSE are not numbers here (TRUE as a count or a
# coverage is a slip, never meant).
is_single_number <- function(x) {
  is.numeric(x) && length(x) == 1L && !is.na(x)
}

# A whole number in [lower, upper]; `upper_name` says where the upper bound
# comes from ("'n'").  An integer when it fits one, a double otherwise.
check_count <- function(x, arg, lower, upper = Inf, upper_name = NULL) {
  if (!is_single_number(x) || !is.finite(x) || x != round(x) || x < lower || x > upper) {
    top <- if (is.null(upper_name)) format(upper) else sprintf("%s = %s", upper_name, format(upper))
    range <- if (is.finite(upper)) sprintf("between %s and %s", format(lower), top)
             else sprintf("of at least %s", format(lower))
    stop(sprintf("'%s' must be a whole number %s, not %s", arg, range, describe_value(x)),
         call. = FALSE)
  }
  if (abs(x) <= .Machine$integer.max) as.integer(x) else as.double(x)
}

# A whole number from `lower` up to the largest native int.
check_int <- function(x, arg, lower) check_count(x, arg, lower, .Machine$integer.max)

# A single number, finite unless allowed otherwise.
check_number <- function(x, arg, finite = TRUE) {
  if (!is_single_number(x) || (finite && !is.finite(x))) {
    stop(sprintf("'%s' must be a single %snumber, not %s", arg,
                 if (finite) "finite " else "", describe_value(x)), call. = FALSE)
  }
  as.double(x)
}

# A single positive number, finite unless allowed otherwise.
check_positive <- function(x, arg, finite = TRUE) {
  if (!is_single_number(x) || !(x > 0) || (finite && !is.finite(x))) {
    stop(sprintf("'%s' must be a single positive %snumber, not %s", arg,
                 if (finite) "finite " else "", describe_value(x)), call. = FALSE)
  }
  as.double(x)
}

# A single non-negative number, finite unless allowed otherwise.
check_nonnegative <- function(x, arg, finite = TRUE) {
  if (!is_single_number(x) || !(x >= 0) || (finite && !is.finite(x))) {
    stop(sprintf("'%s' must be a single non-negative %snumber, not %s", arg,
                 if (finite) "finite " else "", describe_value(x)), call. = FALSE)
  }
  as.double(x)
}

# TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("'%s' must be TRUE or FALSE, not %s", arg, describe_value(x)), call. = FALSE)
  }
  invisible(x)
}

# The names of p variables as the fit keeps them, and as predict() reads the
# columns of new data: V1, V2, ... for missing or empty names (by position),
# and repeated names made unique by make.unique() ("a", "a.1"), so that each
# name stands for one column.
variable_names <- function(names, p) {
  if (is.null(names)) names <- rep(NA_character_, p)
  blank <- is.na(names) | names == ""
  names[blank] <- paste0("V", seq_len(p))[blank]
  make.unique(names)
}
