// gamma: the gamma function used by the expression library (function "gamma(").
#pragma once

// Gamma function of x: a polynomial approximation on [2, 3] reached by the recurrence
// gamma(a + 1) = a * gamma(a), and the Stirling series for a >= 20. Poles (0 and the negative
// integers) give 1.7976931348623157e308. Arguments far below zero, where the result has
// underflowed, return 0 (or the pole value when x is a negative integer) without walking the
// recurrence all the way up. A NaN gives 1.
double gamma_function(double x);

// "gamma V1.01 2016-03-22".
const char* gamma_version();
