%vekmod=1
%edition=2097152:038678f7
[TECHFIELDS]
TF1 name: "a
b" -> "c
"
