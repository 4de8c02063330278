// A soma whose compartments branch: two arms leave the end of the first one beside
// the chain that goes on from it, and a tree hangs on each arm.
*absolute
*cartesian
*compt /library/compartment

*double_endpoint
soma[0] none      0 0 0   0 10 0   12
*double_endpoint_off
soma[1] soma[0]   0 20 0   10
soma[2] soma[0]   15 10 0  8
soma[3] soma[2]   25 10 0  6
soma[4] soma[0]   -15 10 0 8
d0[0]   soma[3]   45 10 0  2
d0[1]   .         65 12 0  1.5
d1[0]   soma[4]   -40 10 0 2
d2[0]   soma[1]   0 50 0   3
