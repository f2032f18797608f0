# Runs the R code of the README's R section as written and checks that it
# prints the numbers the README writes beside it.
# usage: Rscript readme_test.R README.md   (with the package installed)
#
# The rule:
# - The code is every fenced ```r block between the heading "## For R
#   users" and the next "## " heading, run top to bottom in this fresh
#   session, one top-level call at a time, in one environment.  An error
#   fails the test.
# - A call's output is what it prints, plus its value as the console
#   would autoprint it.
# - Every number in a trailing comment (a comment after code on the same
#   line) on one of the call's lines must appear in that call's output.
#   A number written with k decimals matches a printed number showing at
#   least k decimals within half a unit of the k-th decimal of it (5.431
#   matches 5.4312 and 5.4305); a whole number matches a printed number
#   equal to it (46 matches 46 and 46.00).  Digits that are part of a name
#   (kappa0, x2) are not numbers.  Comments on lines of their own are not
#   checked.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript readme_test.R README.md", call. = FALSE)

# The fenced r blocks of the R section: list(code, first README line).
r_blocks <- function(lines) {
  start <- grep("^## For R users", lines)
  if (length(start) != 1L) stop("README: no single '## For R users' section", call. = FALSE)
  ends <- grep("^## ", lines)
  end <- c(ends[ends > start], length(lines) + 1L)[1L]
  blocks <- list()
  i <- start + 1L
  while (i < end) {
    if (grepl("^```r\\s*$", lines[i])) {
      close <- i + which(grepl("^```\\s*$", lines[(i + 1L):(end - 1L)]))[1L]
      if (is.na(close)) stop(sprintf("README line %d: unclosed r block", i), call. = FALSE)
      blocks[[length(blocks) + 1L]] <- list(code = lines[(i + 1L):(close - 1L)], line = i + 1L)
      i <- close
    }
    i <- i + 1L
  }
  blocks
}

# Numbers in a text: optional sign, digits, optional decimals, not touching
# a letter, digit, underscore or point on either side.
number_re <- "(?<![[:alnum:]_.])-?[0-9]+(\\.[0-9]+)?(?![[:alnum:]_]|\\.[0-9])"
numbers_in <- function(text) {
  m <- regmatches(text, gregexpr(number_re, text, perl = TRUE))
  unlist(m, use.names = FALSE)
}
decimals <- function(s) ifelse(grepl(".", s, fixed = TRUE), nchar(sub("^[^.]*\\.", "", s)), 0L)

matches <- function(written, printed) {
  k <- decimals(written)
  w <- as.numeric(written)
  p <- as.numeric(printed)
  if (k == 0L) return(any(p == w))
  ok <- decimals(printed) >= k
  any(ok & abs(p - w) <= 0.5 * 10^-k * (1 + 1e-12))
}

# Trailing comments of a parsed block: data frame of line and text.
trailing_comments <- function(parsed, code) {
  pd <- utils::getParseData(parsed)
  com <- pd[pd$token == "COMMENT", c("line1", "col1", "text")]
  before <- substr(code[com$line1], 1L, com$col1 - 1L)
  com[grepl("\\S", before), c("line1", "text")]
}

env <- new.env(parent = globalenv())
grDevices::pdf(NULL)  # plots are drawn, never written
checked <- 0L
failed <- 0L
blocks <- r_blocks(readLines(args[1L], warn = FALSE))
if (length(blocks) == 0L) stop("README: no r block in the R section", call. = FALSE)
for (block in blocks) {
  parsed <- parse(text = block$code, keep.source = TRUE)
  comments <- trailing_comments(parsed, block$code)
  refs <- attr(parsed, "srcref")
  for (j in seq_along(parsed)) {
    from <- refs[[j]][1L]
    to <- refs[[j]][3L]
    cat(paste(">", block$code[from:to]), sep = "\n")
    out <- utils::capture.output({
      res <- withVisible(eval(parsed[[j]], env))
      if (res$visible) print(res$value)
    })
    if (length(out) > 0L) cat(out, sep = "\n")
    mine <- comments[comments$line1 >= from & comments$line1 <= to, ]
    printed <- numbers_in(out)
    for (i in seq_len(nrow(mine))) {
      for (w in numbers_in(mine$text[i])) {
        checked <- checked + 1L
        if (!matches(w, printed)) {
          failed <- failed + 1L
          cat(sprintf("README line %d: %s is not in the output above\n",
                      block$line + mine$line1[i] - 1L, w))
        }
      }
    }
  }
}
if (checked == 0L) stop("README: no number in a trailing comment to check", call. = FALSE)
cat(sprintf("readme: %d passed, %d failed\n", checked - failed, failed))
if (failed > 0L) quit(status = 1L)
