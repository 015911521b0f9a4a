// g++ also reports floating-point comparisons to the coverage hooks, which libFuzzer does not
// implement; they carry no signal that libFuzzer could use, so they are accepted and dropped.
extern "C" {
void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}
}
