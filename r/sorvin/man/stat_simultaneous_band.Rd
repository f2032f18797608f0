\name{stat_simultaneous_band}
\alias{stat_simultaneous_band}
\alias{geom_simultaneous_band}
\title{A ggplot2 layer of simultaneous bands}
\description{
Used like \code{ggplot2::geom_smooth()}: in each group and facet the layer
fits \code{y} on \code{x}, bands the fit with
\code{\link{simultaneous_band}} and draws the fit's line, the simultaneous
band as a ribbon and, with \code{pointwise = TRUE}, the pointwise band at
the same level inside it, darker; a legend names the two ribbons. Given
a fit already made (\code{fit =}), it bands that fit along \code{x} in
each group instead.
}
\usage{
stat_simultaneous_band(mapping = NULL, data = NULL, method = "lm",
  formula = y ~ x, method.args = list(), level = 0.95, pointwise = TRUE,
  n = 201, ..., fit = NULL, position = "identity", na.rm = FALSE,
  show.legend = NA, inherit.aes = TRUE)
geom_simultaneous_band(mapping = NULL, data = NULL, method = "lm",
  formula = y ~ x, method.args = list(), level = 0.95, pointwise = TRUE,
  n = 201, ..., fit = NULL, position = "identity", na.rm = FALSE,
  show.legend = NA, inherit.aes = TRUE)
}
\arguments{
  \item{mapping, data, position, na.rm, show.legend, inherit.aes}{as for
    any ggplot2 layer.}
  \item{method}{the fit: \code{"lm"}, \code{"glm"}, \code{"gam"} (mgcv) or
    \code{"loess"}, or a fitting function called as
    \code{method(formula, data = , ...)} (such as \code{lm} or
    \code{mgcv::gam}) whose fit \code{simultaneous_band} takes.}
  \item{formula}{the model in \code{y} and \code{x}, such as
    \code{y ~ splines::ns(x, 3)}; left out, \code{y ~ x}, or
    \code{y ~ s(x, bs = "cs")} for \code{"gam"} (as \code{geom_smooth}).}
  \item{method.args}{further arguments of the fit, such as
    \code{list(family = binomial)} or \code{list(span = 0.5)}.}
  \item{level}{the coverage level of both bands.}
  \item{pointwise}{whether to draw the pointwise band too.}
  \item{n}{the number of grid points over each group's range of \code{x}.}
  \item{\dots}{fixed aesthetics, such as \code{colour}, \code{fill},
    \code{linewidth}.}
  \item{fit}{a fit already made, or its \code{\link{band_source}}: the
    layer bands it along its covariate (mapped to \code{x}, on that
    covariate's own scale) over each group's range of \code{x}, instead
    of fitting \code{method} per group (each group gets the same
    fit's band, over its own range). The source is made once, with the
    layer, and every group and facet reuses it. A fit with several
    covariates is given as \code{band_source(fit, along = )} (with
    \code{at =} for the others). Not with \code{method}, \code{formula}
    or \code{method.args}.}
}
\details{
The two functions make the same layer. A glm or gam with a link other
than the identity is drawn on the response scale (the link-scale band
mapped through the inverse link). The aesthetic \code{weight} gives the
fit's weights. The pointwise band uses the quantile of the band's own
process (t or Gaussian).

The stat's data have two rows per grid point: \code{band} is
\code{"simultaneous"} or \code{"pointwise"}, \code{y} the fit,
\code{ymin} and \code{ymax} that band's bounds, \code{se} and
\code{critical} the band's standard error and critical value. Alpha is
mapped to \code{band} (0.2 and 0.35, through the
\code{scale_alpha_manual} the layer adds); the ribbons' fill and the
line's colour default to \code{"#3366FF"}; where colour or fill is mapped
(the groups have colours of their own), the keys of the band-type legend
are grey shades without the line. A group with fewer than two distinct
\code{x} gets no band; a group whose fit or band fails (three points and
\code{ns(x, 3)}) is left out with a warning naming it, and the other
groups are drawn. The band runs along a continuous \code{x}: with a
discrete one the layer draws nothing and warns. ggplot2 is only
suggested: the layer's ggproto objects are made on its first use.
}
\value{The layer and its alpha scale (an object of class
\code{"sorvin_band_layer"}), to add to a plot with \code{+}.}
\seealso{\code{\link{simultaneous_band}}, \code{\link{plot.sorvin_band}} for
\code{autoplot} of a band.}
\examples{
if (requireNamespace("ggplot2", quietly = TRUE)) {
  library(ggplot2)
  p <- ggplot(mpg, aes(displ, hwy)) + geom_point() +
    geom_simultaneous_band(method = "lm", formula = y ~ splines::ns(x, 3)) +
    facet_wrap(~drv)
  print(p)
  print(ggplot(mtcars, aes(wt, am)) + geom_point() +
          geom_simultaneous_band(method = "glm", method.args = list(family = binomial),
                                 pointwise = FALSE))
  head(layer_data(p, 2))
  # A fit already made: its band along wt, hp at its median.
  fit <- lm(mpg ~ splines::ns(wt, 3) + hp, mtcars)
  print(ggplot(mtcars, aes(wt, mpg)) + geom_point() +
          geom_simultaneous_band(fit = band_source(fit, along = "wt")))
}
}
