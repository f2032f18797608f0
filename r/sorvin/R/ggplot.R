# A ggplot2 layer, used like geom_smooth(): per group and facet it fits
# y on x, bands the fit with simultaneous_band() and draws the fit, the
# simultaneous ribbon and (pointwise = TRUE) the pointwise one inside it;
# given a fit already made (or its band source), it bands that one along
# x in each group instead, from one source made with the layer.
# The stat gives two rows per grid point, band = "simultaneous" and
# "pointwise" (same x, y, se, critical; ymin and ymax of each band); alpha
# is mapped to band, so the legend tells the ribbons apart.  ggplot2 is
# only suggested: its ggproto objects are made on the first call.

band_methods <- c("lm", "glm", "gam", "loess")

stat_simultaneous_band <- function(mapping = NULL, data = NULL, method = "lm", formula = y ~ x,
                                   method.args = list(), level = 0.95, pointwise = TRUE,
                                   n = 201, ..., fit = NULL, position = "identity",
                                   na.rm = FALSE, show.legend = NA, inherit.aes = TRUE) {
  if (!is.null(fit) && !(missing(method) && missing(formula) && missing(method.args)))
    stop("'fit': give a fit already made or 'method', 'formula' and 'method.args', not both",
         call. = FALSE)
  band_layer(mapping, data, method, if (missing(formula)) NULL else formula, method.args,
             level, pointwise, n, position, na.rm, show.legend, inherit.aes, list(...),
             layer_source(fit))
}

# The source a layer bands where it is given a fit (NULL where it fits
# its own): the fit's band_source(), or the source itself, made once so
# that every group and facet reuses it; a curve's only.
layer_source <- function(fit) {
  if (is.null(fit)) return(NULL)
  src <- band_source(fit)
  if (length(src$along) != 1L)
    stop("'fit': the layer draws a curve's band; this source is a surface's", call. = FALSE)
  src
}

# The same layer under geom_smooth()'s other name.
geom_simultaneous_band <- stat_simultaneous_band

# The layer and its alpha scale (which names the two ribbons with the
# level); formula NULL is the default: y ~ x, or y ~ s(x, bs = "cs") for a
# gam as geom_smooth() has it.
band_layer <- function(mapping, data, method, formula, method.args, level, pointwise, n,
                       position, na.rm, show.legend, inherit.aes, extra, source = NULL) {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    stop("stat_simultaneous_band() needs the ggplot2 package", call. = FALSE)
  if (!is.function(method) &&
      (!is.character(method) || length(method) != 1L || !method %in% band_methods))
    stop(sprintf("'method' must be one of %s or a fitting function such as lm, not %s",
                 paste0("\"", band_methods, "\"", collapse = ", "),
                 if (is.character(method)) paste0("\"", method[1], "\"") else class(method)[1]),
         call. = FALSE)
  if (identical(method, "gam") && !requireNamespace("mgcv", quietly = TRUE))
    stop("'method' = \"gam\" needs the mgcv package", call. = FALSE)
  gam <- identical(method, "gam") ||
    (is.function(method) && requireNamespace("mgcv", quietly = TRUE) &&
       identical(method, mgcv::gam))
  if (is.null(formula)) formula <- if (gam) y ~ s(x, bs = "cs") else y ~ x
  if (!inherits(formula, "formula") || length(formula) != 3L)
    stop("'formula' must be a two-sided formula in y and x, such as y ~ x", call. = FALSE)
  if (!is.list(method.args)) stop("'method.args' must be a list", call. = FALSE)
  check_level(level)
  if (!is.logical(pointwise) || length(pointwise) != 1L || is.na(pointwise))
    stop("'pointwise' must be TRUE or FALSE", call. = FALSE)
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 2 || n != round(n))
    stop("'n' must be a whole number of grid points, at least 2", call. = FALSE)
  gg <- band_ggproto()
  lab <- sprintf("%g%%", 100 * level)
  breaks <- c("simultaneous", if (pointwise) "pointwise")
  structure(list(
    layer = ggplot2::layer(data = data, mapping = mapping, stat = gg$stat, geom = gg$geom,
                           position = position, show.legend = show.legend,
                           inherit.aes = inherit.aes,
                           params = c(list(method = method, formula = formula,
                                           method.args = method.args, level = level,
                                           pointwise = pointwise, n = as.integer(n),
                                           source = source, na.rm = na.rm), extra)),
    scale = list(labels = paste(breaks, lab), breaks = breaks)),
    class = "sorvin_band_layer")
}

# Added to a plot (ggplot2's ggplot_add, registered when ggplot2 is
# loaded): the layer and its alpha scale, whose legend tells the two
# ribbons apart.  Where the groups have colours or fills of their own the
# keys of that legend are neutral grey shades without the fit's line:
# the layer's default colour would match no group.
ggplot_add.sorvin_band_layer <- function(object, plot, object_name) {
  layer <- object$layer
  aes_names <- names(layer$mapping)
  if (isTRUE(layer$inherit.aes)) aes_names <- c(aes_names, names(plot$mapping))
  own <- names(layer$aes_params)
  grouped <- any(c("colour", "fill") %in% c(aes_names, own))
  guide <- if (grouped) ggplot2::guide_legend(override.aes = list(fill = "grey35", colour = NA))
           else "legend"
  scale <- ggplot2::scale_alpha_manual(values = c(simultaneous = 0.2, pointwise = 0.35),
                                       labels = object$scale$labels,
                                       breaks = object$scale$breaks, name = NULL, guide = guide)
  plot + layer + scale
}

# The ggproto objects, made once per session.
ggproto_cache <- new.env(parent = emptyenv())

band_ggproto <- function() {
  if (is.null(ggproto_cache$stat)) {
    ggproto_cache$stat <- ggplot2::ggproto(
      "StatSimultaneousBand", ggplot2::Stat,
      required_aes = c("x", "y"),
      default_aes = ggplot2::aes(alpha = ggplot2::after_stat(band)),
      # Weights go into the fit; the band has none of its own.
      dropped_aes = "weight",
      # A discrete x splits the data into groups of one x each: no curve.
      compute_panel = function(self, data, scales, ...) {
        if (!is.null(scales$x) && scales$x$is_discrete()) {
          warning(paste0("stat_simultaneous_band() draws nothing: x is discrete, and a band ",
                         "runs along a continuous x"), call. = FALSE)
          return(data.frame())
        }
        ggplot2::ggproto_parent(ggplot2::Stat, self)$compute_panel(data, scales, ...)
      },
      compute_group = function(data, scales, method = "lm", formula = y ~ x,
                               method.args = list(), level = 0.95, pointwise = TRUE,
                               n = 201L, source = NULL) {
        # A group whose fit or band fails is left out, the others drawn.
        tryCatch(group_band(data, method, formula, method.args, level, pointwise, n, source),
                 error = function(e) {
                   warning(sprintf("stat_simultaneous_band() leaves out %s (%d points): %s",
                                   group_name(data), nrow(data), conditionMessage(e)),
                           call. = FALSE)
                   data.frame()
                 })
      })
    ggproto_cache$geom <- ggplot2::ggproto(
      "GeomSimultaneousBand", ggplot2::Geom,
      required_aes = c("x", "y", "ymin", "ymax"),
      default_aes = ggplot2::aes(colour = "#3366FF", fill = "#3366FF", linewidth = 1,
                                 linetype = 1, alpha = NA, weight = 1),
      draw_key = draw_key_band,
      draw_group = function(data, panel_params, coord, na.rm = FALSE) {
        draw_band_group(data, panel_params, coord)
      })
  }
  ggproto_cache
}

# A group by the aesthetics that set it apart (those constant in it
# besides x, y and weight: "the group colour = b"), with its panel where
# there are facets.
group_name <- function(data) {
  keep <- setdiff(names(data), c("x", "y", "weight", "PANEL", "group"))
  keep <- keep[vapply(keep, function(v) length(unique(data[[v]])) == 1L &&
                        !is.list(data[[v]]), TRUE)]
  what <- if (length(keep))
    paste(keep, vapply(keep, function(v) format(data[[v]][1]), ""), sep = " = ", collapse = ", ")
  else sprintf("group %s", format(data$group[1]))
  panel <- if (!is.null(data$PANEL) && nlevels(data$PANEL) > 1L)
    sprintf(" in panel %s", format(data$PANEL[1]))
  paste0("the group ", what, panel)
}

# One group's fit and band on a grid of n points over its x; two rows per
# point (the simultaneous band, then the pointwise one where asked).  With
# a source, that source's band along its covariate over the group's x.
group_band <- function(data, method, formula, method.args, level, pointwise, n,
                       source = NULL) {
  if (length(unique(data$x)) < 2L) return(data.frame())
  along <- NULL
  if (is.null(source)) {
    along <- "x"
    d <- data.frame(x = data$x, y = data$y)
    args <- c(list(formula = formula, data = d), method.args)
    if (!is.null(data$weight) && any(data$weight != 1)) args$weights <- data$weight
    fitter <- if (is.function(method)) method
              else switch(method, lm = stats::lm, glm = stats::glm, loess = stats::loess,
                          gam = mgcv::gam)
    source <- do.call(fitter, args)
  }
  # A fit with a link is drawn on the scale of the data: its mean.
  fam <- if (inherits(source, "sorvin_source")) source$family
         else tryCatch(stats::family(source), error = function(e) NULL)
  link <- if (is.list(fam) && is.character(fam$link)) fam$link else "identity"
  type <- if (link != "identity") "response" else "link"
  b <- simultaneous_band(source, level = level, from = min(data$x), to = max(data$x), n = n,
                         along = along, type = type, progress = FALSE)
  rows <- function(lo, hi, which)
    data.frame(x = b$x, y = b$fit, ymin = lo, ymax = hi, se = b$se, critical = b$critical,
               band = factor(which, c("simultaneous", "pointwise")))
  out <- rows(b$lower, b$upper, "simultaneous")
  pw <- if (pointwise) pointwise_bounds(b)
  if (!is.null(pw)) out <- rbind(out, rows(pw[, 1], pw[, 2], "pointwise"))
  out
}

# The ribbons of a group (the simultaneous first, the pointwise over it)
# without outlines, then the fit as an opaque line.  The pointwise ribbon
# is drawn with the alpha that, laid over the simultaneous one, shows its
# own alpha, as its legend key does.
draw_band_group <- function(data, panel_params, coord) {
  data <- data[order(data$x), , drop = FALSE]
  which <- if (is.null(data$band)) rep("simultaneous", nrow(data)) else as.character(data$band)
  a_sim <- data$alpha[which == "simultaneous"][1]
  pw <- which == "pointwise"
  if (any(pw) && is.finite(a_sim) && a_sim < 1)
    data$alpha[pw] <- pmax(0, 1 - (1 - data$alpha[pw]) / (1 - a_sim))
  ribbons <- lapply(intersect(c("simultaneous", "pointwise"), which), function(b) {
    r <- data[which == b, , drop = FALSE]
    r$colour <- NA
    ggplot2::GeomRibbon$draw_group(r, panel_params, coord)
  })
  line <- data[which == which[1], , drop = FALSE]
  line$alpha <- NA
  path <- ggplot2::GeomLine$draw_panel(line, panel_params, coord)
  grid::gTree(children = do.call(grid::gList, c(ribbons, list(path))))
}

# The legend key: the ribbon's fill at its alpha (in the key of another
# aesthetic, such as colour, the pointwise ribbon's) behind the fit's line.
draw_key_band <- function(data, params, size) {
  alpha <- if (is.null(data$alpha) || is.na(data$alpha)) 0.35 else data$alpha
  fill <- ggplot2::alpha(if (is.null(data$fill)) "#3366FF" else data$fill, alpha)
  data$alpha <- 1
  rect <- grid::rectGrob(gp = grid::gpar(col = NA, fill = fill))
  # Without a colour (the band-type legend of grouped plots) the shade alone.
  if (is.null(data$colour) || is.na(data$colour)) return(rect)
  grid::grobTree(rect, ggplot2::draw_key_path(data, params, size))
}

utils::globalVariables("band")
