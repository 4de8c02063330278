// A chain whose root is a dendrite, a soma hung below it, block comments and a
// command this reader does not know.
*cartesian
*relative
/* channels:
   Na 300
*/
*origin 0 0 0

apical_2 none   0 100 0 2
apical_1 .      0 -50 0 2
soma apical_1   0 -50 0 10
basal_1 soma    0 -20 0 2
basal_2 .       0 -20 0 1.5
basal_3 basal_1 10 -10 0 1
