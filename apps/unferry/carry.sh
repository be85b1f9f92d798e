#!/bin/sh
# Writes a shell script that restores FILE on a machine that has neither
# base64 nor gzip: only sh, awk, printf, cksum and chmod, all of them POSIX.
# The script is plain text, so it can be typed as it is:
#   apps/unferry/carry.sh build/release/apps/unferry/unferry > unferry.sh
#   (type unferry.sh onto the machine, then)  sh unferry.sh
set -eu
[ $# -eq 1 ] || { echo "usage: $0 FILE > SCRIPT" >&2; exit 2; }
file=$1
name=$(basename "$file")
sum=$(cksum <"$file")
cat <<EOF
#!/bin/sh
# Restores $name with POSIX tools only:  sh $name.sh [OUT]
set -eu
o=\${1:-$name}
awk 'BEGIN{a="ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
for(i=0;i<64;i++)v[substr(a,i+1,1)]=i}
p{s="";for(i=1;i<length(\$0);i+=4){x=v[substr(\$0,i,1)];y=v[substr(\$0,i+1,1)]
c=substr(\$0,i+2,1);d=substr(\$0,i+3,1);s=s sprintf("\\\\%o",x*4+int(y/16))
if(c!="="){c=v[c];s=s sprintf("\\\\%o",y%16*16+int(c/4))
if(d!="=")s=s sprintf("\\\\%o",c%4*64+v[d])}}print s}
/^#--PAYLOAD--\$/{p=1}' "\$0" | while IFS= read -r l; do printf "\$l"; done >"\$o"
[ "\$(cksum <"\$o")" = "$sum" ] || { echo "\$o: damaged (cksum)" >&2; exit 1; }
chmod 755 "\$o"
echo "restored \$o (cksum $sum)"
exit 0
#--PAYLOAD--
EOF
base64 -w 76 "$file"
