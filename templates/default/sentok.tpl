||set||title||Forwarded||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Forwarded</h1>
<p class="info" role="status">Your message was sent on ||h_date||.</p>
<p>To: ||h_to||</p>
||ifdef||h_cc||
<p>Cc: ||h_cc||</p>
||endif||
<p><a href="||action||?cmd=list&amp;fld=||fld||&amp;utoken=||utoken||">Back to the folder</a></p>
</main>
||include||foot.inc||
