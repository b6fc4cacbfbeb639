
/* The generic model: the module by name, its generics as an array in its
   descriptor's order (the block checks the count). */

static korvel_block *create(ARGS)
{
    double generics[64];
    double num[KORVEL_MAX_COEFFICIENTS], den[KORVEL_MAX_COEFFICIENTS];
    int i;
    int ng = PARAM_SIZE(generics), nn = PARAM_SIZE(num), nd = PARAM_SIZE(den);

    if (ng > 64 || nn > KORVEL_MAX_COEFFICIENTS || nd > KORVEL_MAX_COEFFICIENTS) {
        fail(mif_private, "more than 64 generics or 256 coefficients");
        return NULL;
    }
    for (i = 0; i < ng; i++) {
        generics[i] = PARAM(generics[i]);
    }
    for (i = 0; i < nn; i++) {
        num[i] = PARAM(num[i]);
    }
    for (i = 0; i < nd; i++) {
        den[i] = PARAM(den[i]);
    }
    return make_block(mif_private, PARAM(module), generics, ng, num, nn, den, nd, PARAM(t));
}

static double lead(ARGS)
{
    return PARAM_NULL(tlead) ? 0.0 : PARAM(tlead);
}

void cm_korvel(ARGS)
{
    serve(mif_private);
}
