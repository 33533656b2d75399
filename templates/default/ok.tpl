||set||title||Done||
||include||head.inc||
<body>
||include||nav.inc||
<main>
<h1>Done</h1>
||ifdef||msg||
<p class="info">||msg||</p>
||endif||
<p><a href="||action||?cmd=list&amp;utoken=||utoken||">Back to your messages</a></p>
</main>
||include||foot.inc||
