||set||title||Empty the trash||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>Empty the trash</h1>
<p>Every message in the trash folder will be deleted for good.</p>
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="cmd" value="empty">
<div class="buttons">
<button type="submit">Empty the trash now</button>
<a href="||action||?cmd=list&amp;page=folders&amp;utoken=||utoken||">Cancel</a>
</div>
</form>
</main>
||include||foot.inc||
