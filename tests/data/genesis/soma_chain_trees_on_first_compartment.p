// A soma of three compartments in a chain; both trees hang on the first one, though
// they start at the far end of the chain.
*absolute
*cartesian
*compt /library/compartment

*double_endpoint
soma[0] none      0 0 0    10 0 0   10
soma[1] soma[0]   10 0 0   20 0 0   10
soma[2] soma[1]   20 0 0   30 0 0   9
d0[0]   soma[0]   29 0 0   29 40 0  2
a0[0]   soma[0]   30 1 0   60 1 0   1
*double_endpoint_off
d0[1]   d0[0]     29 80 0  1.5
