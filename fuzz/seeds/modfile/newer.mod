%vekmod=2
%edition=2097152:038678f7
