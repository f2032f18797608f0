# Printing and plotting bands: along a curve, and over a surface.

side_label <- function(side)
  switch(side, two.sided = "two-sided", upper = "upper (one-sided)", lower = "lower (one-sided)")

# The values the other covariates are held at.
print_at <- function(at) {
  if (!is.null(at))
    cat("other covariates at:", paste(names(at), vapply(at, format, ""), sep = " = ",
                                      collapse = ", "), "\n")
}

# Which bound gave a band's critical value, where it is not the tube formula.
bound_note <- function(x) {
  r <- attr(attr(x, "kappa"), "rank")
  switch(c(attr(x, "bound"), "tube")[1],
         exact = sprintf(" (exact for directions of rank %d)", r),
         scheffe = sprintf(" (Scheff\u00e9's bound for rank %d: below the tube formula's)", r),
         "")
}

print.sorvin_band <- function(x, ...) {
  k <- attr(x, "kappa")
  r <- attr(k, "range")
  what <- switch(attr(x, "what"), fit = "the fit", terms = "the chosen terms",
                 derivative = "the first derivative")
  side <- side_label(attr(x, "side"))
  cat(sprintf("Simultaneous %g%% band (%s) for %s along %s in [%g, %g], %s scale\n",
              100 * attr(x, "level"), side, what, attr(x, "along"), r[1], r[2], attr(x, "type")))
  cat(sprintf("tube coefficients kappa0 = %.6g (error estimate %.1g), kappa1 = %g; %s process\n",
              k[[1]], attr(k, "error"), k[[2]], process_name(attr(x, "df"))))
  cat(sprintf("critical value %.5g%s\n", x$critical[1], bound_note(x)))
  print_at(attr(x, "at"))
  print(utils::head(as.data.frame(x)[c("x", "fit", "se", "lower", "upper")], 6L), ...)
  if (nrow(x) > 6L) cat(sprintf("... %d rows\n", nrow(x)))
  invisible(x)
}

# Base graphics: the fit, the simultaneous band shaded, the pointwise band
# dashed, and with data = TRUE the data (where they are on the band's scale).
plot.sorvin_band <- function(x, data = TRUE, pointwise = TRUE, xlab = attr(x, "along"),
                             ylab = NULL, main = NULL, col = "steelblue", ...) {
  lv <- attr(x, "level")
  df <- attr(x, "df")
  z <- if (attr(x, "side") == "two.sided") 1 - (1 - lv) / 2 else lv
  q <- if (is.infinite(df)) stats::qnorm(z) else stats::qt(z, df)
  pts <- attr(x, "data")
  pw <- NULL
  if (pointwise && attr(x, "type") == "link") {
    pw <- cbind(x$fit - q * x$se, x$fit + q * x$se)
    if (attr(x, "side") == "upper") pw[, 1] <- NA
    if (attr(x, "side") == "lower") pw[, 2] <- NA
  }
  fin <- function(v) v[is.finite(v)]
  yl <- range(fin(c(x$lower, x$upper, x$fit, if (data && !is.null(pts)) pts$y)))
  if (is.null(ylab)) ylab <- switch(attr(x, "what"), derivative = "derivative of the fit",
                                    terms = "partial effect", "fit")
  if (is.null(main)) main <- sprintf("%g%% simultaneous band (c = %.3f)", 100 * lv,
                                     x$critical[1])
  graphics::plot(x$x, x$fit, type = "n", ylim = yl, xlab = xlab, ylab = ylab, main = main, ...)
  lo <- ifelse(is.finite(x$lower), x$lower, yl[1])
  hi <- ifelse(is.finite(x$upper), x$upper, yl[2])
  graphics::polygon(c(x$x, rev(x$x)), c(hi, rev(lo)), col = grDevices::adjustcolor(col, 0.25),
                    border = NA)
  if (data && !is.null(pts)) graphics::points(pts$x, pts$y, pch = 19, cex = 0.6, col = "grey40")
  if (!is.null(pw)) graphics::matlines(x$x, pw, lty = 2, col = "grey20")
  graphics::lines(x$x, x$fit, lwd = 2)
  invisible(x)
}

# ggplot2's autoplot, registered when ggplot2 is loaded.
autoplot.sorvin_band <- function(object, data = TRUE, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  d <- as.data.frame(object)
  lo <- ifelse(is.finite(d$lower), d$lower, NA)
  hi <- ifelse(is.finite(d$upper), d$upper, NA)
  d$ymin <- ifelse(is.na(lo), min(d$fit, hi, na.rm = TRUE), lo)
  d$ymax <- ifelse(is.na(hi), max(d$fit, lo, na.rm = TRUE), hi)
  p <- ggplot2::ggplot(d, ggplot2::aes(x = .data$x, y = .data$fit)) +
    ggplot2::geom_ribbon(ggplot2::aes(ymin = .data$ymin, ymax = .data$ymax),
                         fill = "steelblue", alpha = 0.3) +
    ggplot2::geom_line(linewidth = 0.8) +
    ggplot2::labs(x = attr(object, "along"), y = "fit",
                  title = sprintf("%g%% simultaneous band (c = %.3f)",
                                  100 * attr(object, "level"), object$critical[1]))
  pts <- attr(object, "data")
  if (data && !is.null(pts))
    p <- p + ggplot2::geom_point(data = pts, ggplot2::aes(x = .data$x, y = .data$y),
                                 inherit.aes = FALSE, size = 0.8, colour = "grey40")
  p
}

print.sorvin_surface <- function(x, ...) {
  k <- attr(x, "kappa")
  along <- attr(x, "along")
  side <- side_label(attr(x, "side"))
  cat(sprintf("Simultaneous %g%% band (%s) over a %s in (%s, %s), %s scale; %d x %d grid\n",
              100 * attr(x, "level"), side, attr(x, "region_type"), along[1], along[2],
              attr(x, "type"), attr(x, "grid")[1], attr(x, "grid")[2]))
  cat(sprintf("tube coefficients %s; %s process\n",
              paste(sprintf("%s = %.6g", names(k), unclass(k)), collapse = ", "),
              process_name(attr(x, "df"))))
  cat(sprintf("critical value %.5g%s; %d of %d grid points inside the region\n", x$critical[1],
              bound_note(x), sum(!is.na(x$fit)), nrow(x)))
  print_at(attr(x, "at"))
  print(utils::head(as.data.frame(x)[!is.na(x$fit), c(along, "fit", "se", "lower", "upper")],
                    6L), ...)
  invisible(x)
}

# Base graphics: the lower and upper surfaces side by side as images with
# contours, the region's outline and (data = TRUE) the data's points.
plot.sorvin_surface <- function(x, data = TRUE, col = grDevices::hcl.colors(32, "viridis"),
                                ...) {
  along <- attr(x, "along")
  n <- attr(x, "grid")
  g1 <- x[[along[1]]][seq_len(n[1])]
  g2 <- x[[along[2]]][seq(1L, nrow(x), by = n[1])]
  zl <- range(c(x$lower, x$upper)[is.finite(c(x$lower, x$upper))])
  op <- graphics::par(mfrow = c(1, 2))
  on.exit(graphics::par(op))
  pts <- attr(x, "data")
  reg <- attr(x, "region")
  for (b in c("lower", "upper")) {
    z <- matrix(ifelse(is.finite(x[[b]]), x[[b]], NA), n[1], n[2])
    graphics::image(g1, g2, z, zlim = zl, col = col, xlab = along[1], ylab = along[2],
                    main = sprintf("%s bound (c = %.3f)", b, x$critical[1]), ...)
    if (any(is.finite(z))) graphics::contour(g1, g2, z, add = TRUE, col = "grey20")
    graphics::polygon(reg[, 1], reg[, 2], border = "grey30")
    if (data && !is.null(pts)) graphics::points(pts[[1]], pts[[2]], pch = 19, cex = 0.4)
  }
  invisible(x)
}

autoplot.sorvin_surface <- function(object, data = TRUE, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  along <- attr(object, "along")
  d <- as.data.frame(object)
  long <- rbind(data.frame(x1 = d[[along[1]]], x2 = d[[along[2]]], bound = "lower",
                           value = d$lower),
                data.frame(x1 = d[[along[1]]], x2 = d[[along[2]]], bound = "upper",
                           value = d$upper))
  long$value[!is.finite(long$value)] <- NA
  p <- ggplot2::ggplot(long, ggplot2::aes(x = .data$x1, y = .data$x2, fill = .data$value)) +
    ggplot2::geom_raster() + ggplot2::facet_wrap(~bound) +
    ggplot2::labs(x = along[1], y = along[2], fill = "bound",
                  title = sprintf("%g%% simultaneous band (c = %.3f)",
                                  100 * attr(object, "level"), object$critical[1]))
  pts <- attr(object, "data")
  if (data && !is.null(pts)) {
    pd <- data.frame(x1 = pts[[1]], x2 = pts[[2]])
    p <- p + ggplot2::geom_point(data = pd, ggplot2::aes(x = .data$x1, y = .data$x2),
                                 inherit.aes = FALSE, size = 0.5, colour = "white")
  }
  p
}
