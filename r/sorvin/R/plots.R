# Printing and plotting bands: along a curve, and over a surface.

# What the user sees of a fit's band besides its numbers: the fit's call,
# the response's name, the link (NULL without one or with the identity,
# where the link and response scales are the same) and the terms banded.
label_band <- function(band, fit, terms = NULL) {
  # An lm or glm holds its call and family (an lm's is gaussian, of no
  # link shown): read so, without the generics' dispatch and their guards.
  plain <- inherits(fit, "lm") && is.list(fit) && is.call(fit$call)
  call <- if (plain) fit$call else tryCatch(stats::getCall(fit), error = function(e) NULL)
  fam <- if (plain && !inherits(fit, "glm")) NULL
         else if (plain && is.list(fit$family)) fit$family
         else tryCatch(stats::family(fit), error = function(e) NULL)
  link <- if (is.list(fam) && is.character(fam$link) && fam$link != "identity") fam$link
  attr(band, "call") <- call
  attr(band, "response") <- response_name(fit, call, plain)
  attr(band, "link") <- link
  attr(band, "terms") <- if (is.character(terms)) terms
  band
}

# The response's name: the left side of the fit's formula, or a
# smooth.spline's y argument; NULL where there is none.
response_name <- function(fit, call, plain = FALSE) {
  # (An lm's or glm's formula is that of its terms: no guard needed.)
  f <- if (plain && inherits(fit$terms, "formula")) fit$terms
       else tryCatch(stats::formula(fit), error = function(e) NULL)
  lhs <- if (inherits(f, "formula") && length(f) == 3L) f[[2L]]
         else if (inherits(fit, "smooth.spline") && !is.null(call$y)) call$y
  if (is.null(lhs)) NULL else paste(deparse(lhs, width.cutoff = 500L), collapse = " ")
}

# "two-sided", or "upper, one-sided" / "lower, one-sided".
side_label <- function(side)
  if (side == "two.sided") "two-sided" else paste0(side, ", one-sided")

# The scale, for fits with a link only: ", logit link scale" or
# ", response scale".
scale_label <- function(x) {
  link <- attr(x, "link")
  if (is.null(link)) return("")
  if (isTRUE(attr(x, "delta"))) ", response scale (difference of means by the delta method)"
  else if (identical(attr(x, "type"), "response")) ", response scale"
  else sprintf(", %s link scale", link)
}

# A comparison's two sets of covariate values, "g = b" and "g = a": the
# first curve's (from `at`) and those `versus` gives; NULL without one.
versus_labels <- function(x) {
  vs <- attr(x, "versus")
  if (is.null(vs)) return(NULL)
  at <- attr(x, "at")
  lab <- function(vals) paste(names(vs), vapply(names(vs), function(v) format(vals[[v]]), ""),
                              sep = " = ", collapse = ", ")
  c(lab(at), lab(vs))
}

# What a band is of, for its header: the fit, the chosen terms or the
# first derivative; the slope in another covariate (wrt); the first curve
# minus the second (versus).
band_what <- function(x) {
  what <- switch(attr(x, "what"), fit = "the fit", terms = "the chosen terms",
                 derivative = "the first derivative", attr(x, "what"))
  wrt <- attr(x, "wrt")
  if (!is.null(wrt) && !identical(wrt, attr(x, "along")[1]))
    what <- sprintf("the slope in %s", wrt)
  vs <- versus_labels(x)
  if (is.null(vs)) return(what)
  if (isTRUE(attr(x, "delta"))) what <- "the mean"
  sprintf("%s at %s minus that at %s", what, vs[1], vs[2])
}

# The ranges where a comparison's band excludes 0, for print.
print_zero_ranges <- function(x) {
  z <- attr(x, "excludes_zero")
  if (is.null(z)) return(invisible())
  along <- attr(x, "along")[1]
  if (!nrow(z)) return(cat(sprintf("excludes 0 nowhere along %s\n", along)))
  mid <- stats::approx(as.double(x$x), x$fit, (z[, 1] + z[, 2]) / 2)$y
  shown <- function(v) vapply(seq_along(v), function(i) format(band_time(x, v[i]), digits = 5), "")
  cat(sprintf("excludes 0 along %s in %s\n", along,
              paste(sprintf("[%s, %s] (%s)", shown(z[, 1]), shown(z[, 2]),
                            ifelse(mid > 0, "above", "below")), collapse = ", ")))
}

# Which bound gave the critical value, where the band says.
bound_label <- function(x) {
  b <- c(attr(x, "bound"), "tube")[1]
  if (b == "tube") "" else sprintf(" (%s)", bound_words(b, attr(attr(x, "kappa"), "rank")))
}

# Print as print() does, without the trailing spaces it leaves (a named
# vector's header, padded columns).
print_trimmed <- function(x, ...) {
  out <- utils::capture.output(print(x, ...))
  cat(sub("[[:space:]]+$", "", out), sep = "\n")
}

# The values the other covariates are held at.
print_at <- function(at) {
  if (!is.null(at))
    cat("other covariates at: ", paste(names(at), vapply(at, format, ""), sep = " = ",
                                       collapse = ", "), "\n", sep = "")
}

# The reference a band is relative to (a Cox model's log hazard ratio is
# 0 there, the band pinched to it).
print_reference <- function(x) {
  x0 <- attr(x, "reference")
  if (!is.null(x0))
    cat(sprintf("relative to %s = %s (the other covariates as above): 0 there, se 0\n",
                attr(x, "along")[1], format(x0, digits = 6)))
}

print_call <- function(x) {
  call <- attr(x, "call")
  if (!is.null(call))
    cat("call: ", paste(trimws(deparse(call, width.cutoff = 500L)), collapse = " "), "\n",
        sep = "")
}

# The band's header lines and up to n rows (six by default) of its
# columns `cols`; a band without its attributes prints as the data frame
# it is.
print_band <- function(x, where, cols, rows, n = 6L, ...) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0)
    stop("'n' must be a single number of rows to show, 0 or more", call. = FALSE)
  k <- attr(x, "kappa")
  if (is.null(k) || is.null(attr(x, "level")) || is.null(attr(x, "side")))
    return(print_trimmed(as.data.frame(unclass(x)[names(x)], optional = TRUE), ...))
  cat(sprintf("Simultaneous %g%% band, %s, for %s %s%s\n", 100 * attr(x, "level"),
              side_label(attr(x, "side")), band_what(x), where, scale_label(x)))
  print_call(x)
  e <- shown_error(k)[1]
  cat(sprintf("tube coefficients %s (error estimate of kappa0 %.1g); %s\n",
              paste(sprintf("%s = %.6g", names(k), shown_kappa(k)), collapse = ", "), e,
              process_name(attr(x, "df"))))
  if (!nrow(x)) {
    cat("an empty band: 0 rows\n")
    return(invisible(x))
  }
  cat(sprintf("critical value %.5g%s\n", x$critical[1], bound_label(x)))
  # A difference names the covariates it compares in its header.
  at <- attr(x, "at")
  at <- at[setdiff(names(at), names(attr(x, "versus")))]
  print_at(if (length(at)) at)
  print_reference(x)
  print_random(x)
  print_zero_ranges(x)
  d <- as.data.frame(unclass(x)[names(x)], optional = TRUE)[rows, cols, drop = FALSE]
  print_trimmed(utils::head(d, n), ...)
  if (nrow(d) > n) cat(sprintf("... %d rows\n", nrow(d)))
  invisible(x)
}

print.sorvin_band <- function(x, n = 6L, ...) {
  r <- attr(attr(x, "kappa"), "range")
  shown <- function(v) if (is.null(attr(x, "time"))) sprintf("%g", v) else format(band_time(x, v))
  where <- if (is.null(r)) "" else sprintf("along %s in [%s, %s]", attr(x, "along"), shown(r[1]),
                                           shown(r[2]))
  print_band(x, where, c("x", "fit", "se", "lower", "upper"), seq_len(nrow(x)), n, ...)
}

print.sorvin_surface <- function(x, n = 6L, ...) {
  along <- attr(x, "along")
  g <- attr(x, "grid")
  where <- sprintf("over a %s in (%s, %s), %d x %d grid", attr(x, "region_type"), along[1],
                   along[2], g[1], g[2])
  inside <- which(!is.na(x$fit))
  print_band(x, where, c(along, "fit", "se", "lower", "upper"), inside, n, ...)
  if (nrow(x)) cat(sprintf("%d of %d grid points inside the region\n", length(inside), nrow(x)))
  invisible(x)
}

# The y axis: the response (or "fit" without one) and its scale, or the
# derivative or the terms of it.
band_ylab <- function(x) {
  resp <- attr(x, "response")
  if (is.null(resp)) resp <- "fit"
  link <- attr(x, "link")
  if (!is.null(link))
    resp <- sprintf("%s (%s)", resp, if (identical(attr(x, "type"), "response")) "response scale"
                                     else paste(link, "link scale"))
  wrt <- attr(x, "wrt")
  lab <- switch(attr(x, "what"),
                derivative = sprintf("derivative of %s in %s", resp,
                                     if (is.null(wrt)) attr(x, "along")[1] else wrt),
                terms = sprintf("partial effect of %s on %s",
                                if (is.null(attr(x, "terms"))) "the terms"
                                else paste(attr(x, "terms"), collapse = " + "), resp),
                resp)
  vs <- attr(x, "versus")
  if (is.null(vs)) return(lab)
  # One covariate compared is named once: "(g = b minus a)".
  if (length(vs) == 1L)
    return(sprintf("difference in %s (%s = %s minus %s)", lab, names(vs),
                   format(attr(x, "at")[[names(vs)]]), format(vs[[1L]])))
  labs <- versus_labels(x)
  sprintf("difference in %s (%s minus %s)", lab, labs[1], labs[2])
}

band_title <- function(x) {
  side <- attr(x, "side")
  what <- if (side == "two.sided") "simultaneous band" else paste("simultaneous", side, "bound")
  b <- attr(x, "bound")
  c <- if (nrow(x)) x$critical[1] else NA
  by <- if (is.null(b) || identical(b, "tube")) "" else if (identical(b, "scheffe")) ", Scheffe"
        else paste0(", ", b)
  sprintf("%g%% %s (c = %.3f%s)", 100 * attr(x, "level"), what, c, by)
}

# The pointwise band at the band's level with the quantile of its own
# process, on the band's scale (through the inverse link on the response
# scale, the link-scale estimate and se recovered from the band's bounds);
# NULL where it cannot be had (a link make.link does not know).
pointwise_bounds <- function(x) {
  lv <- attr(x, "level")
  df <- attr(x, "df")
  side <- attr(x, "side")
  z <- if (side == "two.sided") 1 - (1 - lv) / 2 else lv
  q <- if (is.null(df) || is.infinite(df)) stats::qnorm(z) else stats::qt(z, df)
  c <- x$critical
  # A difference of means (the delta method) is a band on its own scale.
  if (identical(attr(x, "type"), "response") && !isTRUE(attr(x, "delta"))) {
    lk <- tryCatch(stats::make.link(attr(x, "link")), error = function(e) NULL)
    if (is.null(lk)) return(NULL)
    eta <- lk$linkfun(x$fit)
    # On the link scale the bounds are eta -/+ c se; a decreasing inverse
    # link swaps them, which the absolute value undoes.
    far <- if (side == "lower") x$lower else x$upper
    if (side == "two.sided") se <- abs(lk$linkfun(x$upper) - lk$linkfun(x$lower)) / (2 * c)
    else se <- abs(lk$linkfun(far) - eta) / c
    a <- lk$linkinv(eta - q * se)
    b <- lk$linkinv(eta + q * se)
    lo <- pmin(a, b)
    hi <- pmax(a, b)
  } else {
    lo <- x$fit - q * x$se
    hi <- x$fit + q * x$se
  }
  if (side == "upper") lo <- x$fit
  if (side == "lower") hi <- x$fit
  cbind(lo, hi)
}

# The region a one-sided band shades: from the fit to its bound.
shade_bounds <- function(x) {
  side <- attr(x, "side")
  cbind(if (side == "upper") x$fit else x$lower, if (side == "lower") x$fit else x$upper)
}

band_legend <- function(x) {
  lv <- sprintf("%g%%", 100 * attr(x, "level"))
  c(sprintf("simultaneous %s", lv), sprintf("pointwise %s", lv))
}

# The opaque colour that col at opacity alpha shows over white: ribbons
# drawn so look the same over the shading of the ranges that exclude 0 as
# their legend keys do (a translucent ribbon took that shading's tint).
opaque <- function(col, alpha) {
  v <- grDevices::col2rgb(col) / 255
  grDevices::rgb(t(alpha * v + (1 - alpha)))
}

# The band's two shades (simultaneous, pointwise) in col.
band_fills <- function(col, alphas) c(opaque(col, alphas[1]), opaque(col, alphas[2]))

# A long axis label in two lines, split at the " (" nearest its middle
# (the label itself where it has none).
split_label <- function(lab) {
  at <- gregexpr(" (", lab, fixed = TRUE)[[1]]
  if (at[1] < 0) return(lab)
  k <- at[which.min(abs(at - nchar(lab) / 2))]
  c(substr(lab, 1L, k - 1L), substr(lab, k + 1L, nchar(lab)))
}

# A label of more than `width` characters in two lines, for ggplot2.
wrapped_label <- function(lab, width) {
  if (nchar(lab) <= width) lab else paste(split_label(lab), collapse = "\n")
}

# Base graphics: the fit, the simultaneous band shaded light, the pointwise
# band inside it darker, a legend telling them apart, and with data = TRUE
# the data (where they are on the band's scale).  A one-sided band shades
# from the fit to its bound.
plot.sorvin_band <- function(x, data = TRUE, pointwise = TRUE, xlab = attr(x, "along"),
                             ylab = NULL, main = NULL, col = "steelblue", legend = "top",
                             ...) {
  if (!nrow(x)) stop("'x' is an empty band: nothing to plot", call. = FALSE)
  pts <- attr(x, "data")
  sim <- shade_bounds(x)
  pw <- if (pointwise) pointwise_bounds(x)
  fin <- function(v) v[is.finite(v)]
  zr <- attr(x, "excludes_zero")
  # A comparison's plot shows 0, the value it is tested against.
  yl <- range(fin(c(sim, x$fit, pw, if (data && !is.null(pts)) pts$y, if (!is.null(zr)) 0)))
  show_legend <- !is.null(legend) && !identical(legend, FALSE)
  # Room above the band for the legend's one line.
  top <- yl[2]
  if (show_legend && legend == "top") yl[2] <- yl[2] + 0.12 * diff(yl)
  if (is.null(main)) main <- band_title(x)
  # The band's own label in two lines where one would not fit along the
  # plot (a comparison's "difference in ... (arm = high minus placebo)"),
  # with a line more of margin for it.
  lines <- if (is.null(ylab)) band_ylab(x) else ylab
  if (is.null(ylab)) {
    cex <- graphics::par("cex") * graphics::par("cex.lab")
    if (graphics::strwidth(lines, units = "inches", cex = cex) > 0.98 * graphics::par("pin")[2])
      lines <- split_label(lines)
  }
  if (length(lines) == 2L) {
    op <- graphics::par(mar = graphics::par("mar") + c(0, 1, 0, 0))
    on.exit(graphics::par(op), add = TRUE)
  }
  graphics::plot(x$x, x$fit, type = "n", ylim = yl, xlab = xlab,
                 ylab = if (length(lines) == 1L) lines else "", main = main, ...)
  if (length(lines) == 2L)
    graphics::mtext(lines, side = 2, line = graphics::par("mgp")[1] + c(1, 0),
                    cex = graphics::par("cex.lab"))
  fills <- band_fills(col, c(0.25, 0.6))
  shade <- function(b, fill) {
    graphics::polygon(c(x$x, rev(x$x)), c(b[, 2], rev(b[, 1])), col = fill, border = NA)
  }
  if (!is.null(zr)) {
    # The ranges where the band excludes 0, from the axis up to the band's
    # top (not behind the legend), under the band.
    usr <- graphics::par("usr")
    if (nrow(zr)) graphics::rect(zr[, 1], usr[3], zr[, 2], top, col = zero_colour, border = NA)
    graphics::abline(h = 0, lty = 2, col = "grey30")
  }
  shade(sim, fills[1])
  if (!is.null(pw)) shade(pw, fills[2])
  if (data && !is.null(pts)) graphics::points(pts$x, pts$y, pch = 19, cex = 0.6, col = "grey40")
  graphics::lines(x$x, x$fit, lwd = 2)
  if (show_legend) {
    keep <- c(TRUE, !is.null(pw), TRUE, !is.null(zr) && nrow(zr) > 0L)
    draw <- function(cex, plot = TRUE)
      graphics::legend(legend, legend = c(band_legend(x), "fit", "excludes 0")[keep],
                       fill = c(fills, NA, zero_colour)[keep],
                       border = c(NA, NA, NA, NA)[keep], lty = c(NA, NA, 1, NA)[keep],
                       lwd = c(NA, NA, 2, NA)[keep], bty = "n", cex = cex, horiz = TRUE,
                       plot = plot)
    # Smaller text where the one line would not fit across the plot.
    width <- draw(0.85, FALSE)$rect$w
    room <- diff(graphics::par("usr")[1:2])
    draw(if (width > room) 0.85 * 0.97 * room / width else 0.85)
  }
  invisible(x)
}

# The shading of the ranges where a comparison's band excludes 0.
zero_colour <- grDevices::adjustcolor("darkorange", 0.18)

# ggplot2's autoplot, registered when ggplot2 is loaded: the same layers,
# the simultaneous and pointwise bands as one fill scale of two entries
# (three with a comparison's ranges that exclude 0, under a zero line).
autoplot.sorvin_band <- function(object, data = TRUE, pointwise = TRUE, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  if (!nrow(object)) stop("'object' is an empty band: nothing to plot", call. = FALSE)
  labs <- band_legend(object)
  ribbon <- function(b, which) data.frame(x = object$x, ymin = b[, 1], ymax = b[, 2],
                                          band = factor(which, labs))
  sim <- ribbon(shade_bounds(object), labs[1])
  pw <- if (pointwise) pointwise_bounds(object)
  d <- rbind(sim, if (!is.null(pw)) ribbon(pw, labs[2]))
  fit <- data.frame(x = object$x, fit = object$fit)
  zr <- attr(object, "excludes_zero")
  keys <- c(labs, "excludes 0")
  p <- ggplot2::ggplot(fit, ggplot2::aes(x = .data$x, y = .data$fit))
  if (!is.null(zr)) {
    if (nrow(zr))
      p <- p + ggplot2::geom_rect(
        data = data.frame(from = band_time(object, zr[, 1]), to = band_time(object, zr[, 2]),
                          band = factor(keys[3], keys)),
        ggplot2::aes(xmin = .data$from, xmax = .data$to, ymin = -Inf, ymax = Inf,
                     fill = .data$band), inherit.aes = FALSE)
    p <- p + ggplot2::geom_hline(yintercept = 0, linetype = "dashed", colour = "grey30")
  }
  shown <- c(labs[labs %in% d$band], if (!is.null(zr) && nrow(zr)) keys[3])
  p <- p +
    ggplot2::geom_ribbon(data = d, ggplot2::aes(x = .data$x, ymin = .data$ymin,
                                                 ymax = .data$ymax, fill = .data$band),
                         inherit.aes = FALSE) +
    ggplot2::scale_fill_manual(values = stats::setNames(
      c(band_fills("steelblue", c(0.35, 0.75)), zero_colour), keys),
      breaks = shown, name = NULL)
  pts <- attr(object, "data")
  if (data && !is.null(pts))
    p <- p + ggplot2::geom_point(data = pts, ggplot2::aes(x = .data$x, y = .data$y),
                                 inherit.aes = FALSE, size = 0.8, colour = "grey40")
  p + ggplot2::geom_line(linewidth = 0.8, ...) +
    ggplot2::labs(x = attr(object, "along"), y = wrapped_label(band_ylab(object), 55L),
                  title = band_title(object)) +
    ggplot2::theme(legend.position = "top")
}

# The bounds a surface shows: lower and upper, or for a one-sided band the
# fit and its bound.
surface_panels <- function(x) {
  switch(attr(x, "side"), two.sided = c("lower", "upper"), upper = c("fit", "upper"),
         lower = c("lower", "fit"))
}

# Base graphics: the panels of surface_panels() side by side as images on
# one colour scale with labelled contours, the region's outline and
# (data = TRUE) the data's points, and a colour key at the right.
plot.sorvin_surface <- function(x, data = TRUE, col = grDevices::hcl.colors(32, "viridis"),
                                ...) {
  if (!nrow(x) || all(is.na(x$fit))) stop("'x' is an empty band: nothing to plot", call. = FALSE)
  along <- attr(x, "along")
  n <- attr(x, "grid")
  g1 <- x[[along[1]]][seq_len(n[1])]
  g2 <- x[[along[2]]][seq(1L, nrow(x), by = n[1])]
  panels <- surface_panels(x)
  v <- unlist(lapply(panels, function(b) x[[b]]))
  zl <- range(v[is.finite(v)])
  op <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(op))
  graphics::layout(matrix(1:3, 1L), widths = c(1, 1, graphics::lcm(3.2)))
  # layout() shrinks the text of three columns; the panels are wide enough.
  graphics::par(oma = c(0, 0, 2, 0), cex = 1)
  pts <- attr(x, "data")
  reg <- attr(x, "region")
  lev <- pretty(zl, 8)
  for (b in panels) {
    z <- matrix(ifelse(is.finite(x[[b]]), x[[b]], NA), n[1], n[2])
    graphics::par(mar = c(4.5, 4.5, 3, 1))
    graphics::image(g1, g2, z, zlim = zl, col = col, xlab = along[1], ylab = along[2],
                    main = if (b == "fit") "fit" else paste(b, "bound"), ...)
    if (any(is.finite(z)))
      graphics::contour(g1, g2, z, levels = lev, add = TRUE, col = "white", labcex = 0.9,
                        lwd = 0.8, vfont = c("sans serif", "bold"))
    graphics::polygon(reg[, 1], reg[, 2], border = "grey20", lwd = 1.5)
    if (data && !is.null(pts)) graphics::points(pts[[1]], pts[[2]], pch = 19, cex = 0.4)
  }
  # The colour key: the colours' breaks against the shared scale.
  graphics::par(mar = c(4.5, 0.5, 3, 3.5))
  brk <- seq(zl[1], zl[2], length.out = length(col) + 1L)
  graphics::plot.new()
  graphics::plot.window(c(0, 1), zl, xaxs = "i", yaxs = "i")
  graphics::rect(0, brk[-length(brk)], 1, brk[-1L], col = col, border = NA)
  graphics::box()
  graphics::axis(4, las = 1)
  graphics::mtext(band_ylab(x), side = 3, line = 0.8)
  graphics::mtext(band_title(x), side = 3, outer = TRUE, font = 2, line = 0.3, cex = 1.3)
  invisible(x)
}

# ggplot2: the panels as tiles on one shared colour scale with its key,
# cells outside the region blank, the region's outline and the data.
autoplot.sorvin_surface <- function(object, data = TRUE, ...) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("autoplot() needs the ggplot2 package", call. = FALSE)
  if (!nrow(object)) stop("'object' is an empty band: nothing to plot", call. = FALSE)
  along <- attr(object, "along")
  panels <- surface_panels(object)
  names <- ifelse(panels == "fit", "fit", paste(panels, "bound"))
  long <- do.call(rbind, lapply(seq_along(panels), function(i) {
    data.frame(x1 = object[[along[1]]], x2 = object[[along[2]]],
               panel = factor(names[i], names), value = object[[panels[i]]])
  }))
  long$value[!is.finite(long$value)] <- NA
  reg <- attr(object, "region")
  outline <- data.frame(x1 = reg[c(seq_len(nrow(reg)), 1L), 1],
                        x2 = reg[c(seq_len(nrow(reg)), 1L), 2])
  p <- ggplot2::ggplot(long, ggplot2::aes(x = .data$x1, y = .data$x2)) +
    ggplot2::geom_raster(ggplot2::aes(fill = .data$value), ...) +
    ggplot2::scale_fill_viridis_c(na.value = "transparent",
                                  name = wrapped_label(band_ylab(object), 30L)) +
    ggplot2::geom_path(data = outline, ggplot2::aes(x = .data$x1, y = .data$x2),
                       inherit.aes = FALSE, colour = "grey20") +
    ggplot2::facet_wrap(~panel) +
    ggplot2::labs(x = along[1], y = along[2], title = band_title(object))
  pts <- attr(object, "data")
  if (data && !is.null(pts)) {
    pd <- data.frame(x1 = pts[[1]], x2 = pts[[2]])
    p <- p + ggplot2::geom_point(data = pd, ggplot2::aes(x = .data$x1, y = .data$x2),
                                 inherit.aes = FALSE, size = 0.5, colour = "grey10")
  }
  p
}
