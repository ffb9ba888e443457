// Maps between a free parameter and a bounded one, for optimising bounded parameters
// without bounds. Each forward map is listed with its inverse.
#pragma once

double logisticTransform(double y, double low, double high);
double logitTransform(double v, double low, double high);
double expTransform(double y, double offset);
double logTransform(double v, double offset);
double sinSquaredTransform(double y, double low, double high);
double arcsinSqrtTransform(double v, double low, double high);
