%vekmod=1
%edition=2097152:038678f7
/ Faster research, and a name with a quote.
[TECHFIELDS]
TF12 3: 41156 -> 2400
TF1 name: "Say ""hi""" -> "Say ""hello"""

[GAMEVER]
#0 name: "Orion2 sample 1.40" -> "Orion2 faster research"
