# Simultaneous bands for Kaplan-Meier curves (survival's survfit): the
# Hall-Wellner and equal-precision bands, each stratum's from the engine
# (its table in, the band and its exact critical value out), presented
# one row per event time and stratum, with print, plot and autoplot.

survival_methods <- c("hall-wellner", "equal-precision")
survival_transforms <- c("log-log", "linear", "arcsine")

# The survfit objects this method can band: one Kaplan-Meier curve per
# stratum of right-censored data without weights.
check_survfit <- function(fit) {
  if (inherits(fit, "survfitms") || !is.null(fit$states))
    stop("'fit' is a multi-state survfit: bands are for Kaplan-Meier curves", call. = FALSE)
  if (inherits(fit, "survfitcox") || inherits(fit, "survfit.cox"))
    stop("'fit' is a survfit of a Cox model: bands are for Kaplan-Meier curves", call. = FALSE)
  if (!identical(fit$type, "right"))
    stop(paste0("'fit' is not of right-censored data (Surv type \"", fit$type, "\"): left ",
                "truncation (delayed entry, Surv(start, stop, event)) changes the numbers at ",
                "risk over time, and the bands' limiting Brownian bridge does not hold; ",
                "refit without it"), call. = FALSE)
  if (!is.null(fit$call$weights))
    stop(paste0("'fit' has case weights: the Greenwood variance and the bands assume ",
                "unweighted counts"), call. = FALSE)
  if (!is.null(fit$start.time))
    stop(paste0("'fit' was made with 'start.time' (a curve conditional on surviving to it); ",
                "refit without it"), call. = FALSE)
  if (is.matrix(fit$surv))
    stop("'fit' holds several curves per stratum: bands are for one curve each", call. = FALSE)
}

check_window_end <- function(x, arg) {
  if (!is.null(x) && !(is.numeric(x) && length(x) == 1L && is.finite(x)))
    stop(sprintf("'%s' must be NULL or a single finite time", arg), call. = FALSE)
}

simultaneous_band.survfit <- function(fit, level = 0.95, from = NULL, to = NULL, n = 201L, ...,
                                      method = c("hall-wellner", "equal-precision"),
                                      transform = c("log-log", "linear", "arcsine"),
                                      joint = FALSE) {
  check_level(level)
  method <- check_choice(method, survival_methods, "method")
  transform <- check_choice(transform, survival_transforms, "transform")
  if (!missing(n))
    stop("'n' is not used with a survfit: the band is a step function at the event times",
         call. = FALSE)
  if (...length())
    stop(sprintf("unused argument(s) for a survfit band: %s",
                 paste(names(list(...)), collapse = ", ")), call. = FALSE)
  if (!(isTRUE(joint) || isFALSE(joint)))
    stop("'joint' must be TRUE or FALSE", call. = FALSE)
  check_window_end(from, "from")
  check_window_end(to, "to")
  check_survfit(fit)
  sizes <- if (is.null(fit$strata)) length(fit$time) else as.integer(fit$strata)
  labels <- if (is.null(fit$strata)) NULL else names(fit$strata)
  ends <- cumsum(sizes)
  # The engine's codes: methods 0 Hall-Wellner, 1 equal precision; scales
  # 0 linear, 1 log-log, 2 arcsine.
  scale <- match(transform, c("linear", "log-log", "arcsine")) - 1
  options <- c(match(method, survival_methods) - 1, scale,
               level, if (is.null(from)) NA_real_ else from, if (is.null(to)) NA_real_ else to,
               if (joint) length(sizes) else 1)
  frames <- vector("list", length(sizes))
  crit <- vector("list", length(sizes))
  for (j in seq_along(sizes)) {
    i <- seq_len(sizes[j]) + ends[j] - sizes[j]
    r <- .Call("sorvin_survival_band", as.double(fit$time[i]), as.double(fit$n.risk[i]),
               as.double(fit$n.event[i]), as.double(fit$n[j]), as.double(options),
               PACKAGE = "sorvin")
    if (r$status != 0L)
      stop(if (r$refusal == 0L)
             sprintf("the band's critical value failed (engine status %d)", r$status)
           else paste0(r$reason, " ('from', 'to'",
                       if (!is.null(labels)) paste0("; stratum ", labels[j]), ")"),
           call. = FALSE)
    if (nzchar(r$caution))
      warning(paste0(r$caution, " ('from', 'to'",
                     if (!is.null(labels)) paste0("; stratum ", labels[j]), ")"), call. = FALSE)
    km <- fit$surv[i][r$rows]
    if (any(abs(km - r$surv) > 1e-8))
      stop(paste0("'fit' is not a Kaplan-Meier curve (its survival differs from the ",
                  "product-limit estimate of its table)"), call. = FALSE)
    rows <- list(time = fit$time[i][r$rows], n.risk = fit$n.risk[i][r$rows],
                 n.event = fit$n.event[i][r$rows], surv = r$surv, std.err = r$se,
                 lower = r$lower, upper = r$upper, pointwise.lower = r$plower,
                 pointwise.upper = r$pupper, critical = rep(r$c, length(r$rows)))
    frames[[j]] <- if (is.null(labels)) data.frame(rows)
                   else data.frame(stratum = labels[j], rows)
    crit[[j]] <- data.frame(stratum = if (is.null(labels)) "all" else labels[j],
                            critical = r$c, pointwise = r$pointwise, level = r$level,
                            a.lower = r$a[1], a.upper = r$a[2], from = r$window[1],
                            to = r$window[2])
  }
  out <- do.call(rbind, frames)
  if (!is.null(labels)) out$stratum <- factor(out$stratum, levels = labels)
  rownames(out) <- NULL
  structure(out, class = c("sorvin_survival_band", "data.frame"), method = method,
            transform = transform, level = level, joint = joint && length(sizes) > 1L,
            critical = do.call(rbind, crit))
}

print.sorvin_survival_band <- function(x, n = 6L, ...) {
  crit <- attr(x, "critical")
  cat(sprintf("Simultaneous %s %s band of a Kaplan-Meier curve, level %g%s\n",
              attr(x, "method"), attr(x, "transform"), attr(x, "level"),
              if (isTRUE(attr(x, "joint"))) " jointly over the strata" else ""))
  print(data.frame(crit, row.names = NULL), digits = 6, row.names = FALSE)
  cat("\n")
  rows <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  print(utils::head(rows, n), digits = 4, ...)
  if (nrow(rows) > n) cat(sprintf("... %d rows in all\n", nrow(rows)))
  invisible(x)
}

# The band's step coordinates per stratum: each row's values held to the
# next row's time, the last held to the window's end.
survival_steps <- function(x) {
  crit <- attr(x, "critical")
  parts <- if (is.null(x$stratum)) list(x) else split(as.data.frame(unclass(x)), x$stratum)
  out <- lapply(seq_along(parts), function(j) {
    d <- as.data.frame(unclass(parts[[j]]))
    if (!nrow(d)) return(NULL)
    d$time[1] <- max(d$time[1], crit$from[j])
    end <- d[nrow(d), ]
    end$time <- crit$to[j]
    rbind(d, end)
  })
  do.call(rbind, out)
}

plot.sorvin_survival_band <- function(x, y, ..., pointwise = TRUE, col = NULL,
                                      xlab = "time", ylab = "survival") {
  d <- survival_steps(x)
  groups <- if (is.null(d$stratum)) list(d) else split(d, d$stratum, drop = TRUE)
  if (is.null(col)) col <- seq_along(groups)
  col <- rep_len(col, length(groups))
  graphics::plot(range(d$time), c(0, 1), type = "n", xlab = xlab, ylab = ylab, ...)
  for (j in seq_along(groups)) {
    g <- groups[[j]]
    graphics::lines(g$time, g$surv, type = "s", col = col[j], lwd = 2)
    graphics::lines(g$time, g$lower, type = "s", col = col[j], lty = 2)
    graphics::lines(g$time, g$upper, type = "s", col = col[j], lty = 2)
    if (pointwise) {
      graphics::lines(g$time, g$pointwise.lower, type = "s", col = col[j], lty = 3)
      graphics::lines(g$time, g$pointwise.upper, type = "s", col = col[j], lty = 3)
    }
  }
  if (length(groups) > 1L)
    graphics::legend("topright", legend = names(groups), col = col, lwd = 2, bty = "n")
  invisible(x)
}

autoplot.sorvin_survival_band <- function(object, ..., pointwise = TRUE) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  d <- survival_steps(object)
  colour <- if (is.null(d$stratum)) NULL else ggplot2::aes(colour = .data$stratum)
  p <- ggplot2::ggplot(d, ggplot2::aes(x = .data$time)) + colour +
    ggplot2::geom_step(ggplot2::aes(y = .data$surv), linewidth = 0.8) +
    ggplot2::geom_step(ggplot2::aes(y = .data$lower), linetype = 2) +
    ggplot2::geom_step(ggplot2::aes(y = .data$upper), linetype = 2)
  if (pointwise)
    p <- p + ggplot2::geom_step(ggplot2::aes(y = .data$pointwise.lower), linetype = 3) +
      ggplot2::geom_step(ggplot2::aes(y = .data$pointwise.upper), linetype = 3)
  p + ggplot2::coord_cartesian(ylim = c(0, 1)) +
    ggplot2::labs(x = "time", y = "survival",
                  title = sprintf("%s %s band, level %g", attr(object, "method"),
                                  attr(object, "transform"), attr(object, "level")))
}

# The exact distribution function of the band's process over [a[1],
# a[2]] at c: P(sup |B| < c) (Hall-Wellner) or P(sup |B| / sqrt(x (1 -
# x)) < c) (equal precision), from the engine.  Not exported.
survival_probability <- function(c, a, method = "hall-wellner") {
  method <- check_choice(method, survival_methods, "method")
  r <- .Call("sorvin_survival_probability", match(method, survival_methods) - 1L,
             as.double(a), as.double(c), PACKAGE = "sorvin")
  r$p[r$status != 0L] <- NA_real_
  r$p
}
