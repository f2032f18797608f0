# ggplot2's data pronoun in autoplot(): resolved by ggplot2 at run time.
utils::globalVariables(".data")
