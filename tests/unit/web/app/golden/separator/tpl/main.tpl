||header: modified=false tpl_set=0 tpl_version=1||
Hi ||name||, ||ifdef||name||defined||endif||
if (a || b) keeps its bars; a||b does not
||checksum=1234||
