# A progress bar for long computations (utils::txtProgressBar).  A public
# entry turns it on for its call with progress_on()/progress_off(); the
# geometry marks a stage with progress_start(total) ... progress_end() and
# its steps with progress_tick().  Off by default, so the geometry used on
# its own is quiet.  Only the outermost stage counts (a curve measured
# inside a surface's boundary is one of that stage's steps), and the bar
# appears only once a stage has run for `delay` seconds, so that quick
# bands print nothing.

progress_state <- new.env(parent = emptyenv())
progress_state$enabled <- FALSE
progress_state$depth <- 0L
progress_state$scopes <- 0L
progress_state$delay <- 1

check_progress <- function(progress) {
  if (!is.logical(progress) || length(progress) != 1L || is.na(progress))
    stop("'progress' must be TRUE or FALSE", call. = FALSE)
  progress
}

# Turn the bar on or off for a public call (shown after `delay` seconds,
# option sorvin.progress.delay): progress_on() returns the
# state to give progress_off() on exit.  A call inside another keeps the
# outer one's setting.
progress_on <- function(progress, delay = getOption("sorvin.progress.delay", 1)) {
  p <- progress_state
  check_progress(progress)
  old <- list(enabled = p$enabled, delay = p$delay, depth = p$depth, scopes = p$scopes)
  p$scopes <- p$scopes + 1L
  if (p$scopes == 1L) {
    p$enabled <- progress
    p$delay <- delay
  }
  old
}

# Close a bar left open (by an error inside a stage) and restore the state.
progress_off <- function(old) {
  p <- progress_state
  if (old$scopes == 0L && !is.null(p$bar)) {
    close(p$bar)
    p$bar <- NULL
  }
  for (f in names(old)) assign(f, old[[f]], envir = p)
  invisible()
}

# A stage of at most `total` steps.
progress_start <- function(total) {
  p <- progress_state
  p$depth <- p$depth + 1L
  if (p$depth == 1L) {
    p$total <- max(1, total)
    p$value <- 0
    p$start <- proc.time()[["elapsed"]]
  }
  invisible()
}

progress_tick <- function(by = 1) {
  p <- progress_state
  if (p$depth != 1L || !isTRUE(p$enabled)) return(invisible())
  p$value <- min(p$value + by, p$total)
  if (is.null(p$bar) && proc.time()[["elapsed"]] - p$start >= p$delay)
    p$bar <- utils::txtProgressBar(min = 0, max = p$total, style = 3)
  if (!is.null(p$bar)) utils::setTxtProgressBar(p$bar, p$value)
  invisible()
}

# The end of a stage: a bar shown runs to its end and closes.
progress_end <- function() {
  p <- progress_state
  p$depth <- max(p$depth - 1L, 0L)
  if (p$depth == 0L && !is.null(p$bar)) {
    utils::setTxtProgressBar(p$bar, p$total)
    close(p$bar)
    p$bar <- NULL
  }
  invisible()
}
