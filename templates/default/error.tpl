||set||title||Error||
||include||head.inc||
<body>
||include||nav.inc||
<main>
<h1>Something went wrong</h1>
||ifdef||error||
<p class="error">||error||</p>
||endif||
||ifndef||error||
<p class="error">The request could not be completed.</p>
||endif||
||ifdef||utoken||
<p><a href="||action||?cmd=list&amp;utoken=||utoken||">Back to your folders</a></p>
||else||
<p><a href="||action||?cmd=flogin">Go to the login page</a></p>
||endif||
</main>
||include||foot.inc||
