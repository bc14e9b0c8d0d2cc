%vekmod=1
%edition=2097152:87c1ecaf
[TECHFIELDS]
TF11 name: "first line
second line" -> "one line"
[UNITS]
#3 4: 59180 -> 65535
[POPSIZE]
#0 1: 1 -> 2
