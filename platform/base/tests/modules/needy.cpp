// A test module that needs a function no library defines: loading it must fail.
extern "C" int rwd_test_function_that_nothing_defines();

extern "C" int NeedyValue() { return rwd_test_function_that_nothing_defines(); }
