%vekmod=1
%edition=0:00000000
