#pragma once
// The simulation's trigonometry, the same to the last bit on every machine and in the browser.
// The C libraries round these functions each their own way (glibc and the browser's disagree on
// a few percent of inputs), so a run played on two of them parts at its first aim. Each function
// here takes a float, works in double with only +, -, *, / and sqrt (exact to IEEE 754 wherever
// they run, with no fused multiply-add: src/CMakeLists.txt) and rounds to float once at the end:
// within an ulp of the true value, and the same bits everywhere.
namespace hr {

float Sin(float x);
float Cos(float x);
float Tan(float x);
float Asin(float x);             // NaN outside [-1, 1]
float Atan2(float y, float x);   // the C library's conventions for zeros and infinities

}  // namespace hr
