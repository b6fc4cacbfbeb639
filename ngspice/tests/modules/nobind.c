/* A test module that loads, with a descriptor, but has no binding record. */
__attribute__((visibility("default"))) int not_a_binding_record(void) {
    return 0;
}
