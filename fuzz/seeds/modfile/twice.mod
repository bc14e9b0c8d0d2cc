%vekmod=1
%edition=2097152:038678f7
[ARMOUR]
#0 1: 5 -> 6
#0 1: 6 -> 7
[ARMOUR]
