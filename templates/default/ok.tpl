||set||title||Done||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Done</h1>
||ifdef||msg||
<p class="info" role="status">||msg||</p>
||endif||
<p><a href="||action||?cmd=list&amp;fld=0&amp;utoken=||utoken||">Back to your inbox</a></p>
<p><a href="||action||?cmd=list&amp;page=folders&amp;utoken=||utoken||">Your folders</a></p>
</main>
||include||foot.inc||
