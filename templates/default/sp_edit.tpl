||set||title||My word list||
||include||head.inc||
<body>
||include||nav.inc||
<main id="main">
<h1>My word list</h1>
||ifdef||error||
<div class="error" role="alert"><p>||error||</p></div>
||endif||
<form class="box" method="post" action="||action||" accept-charset="UTF-8">
<input type="hidden" name="utoken" value="||utoken||"><input type="hidden" name="ctok" value="||ctoken||">
<input type="hidden" name="fld" value="||fld||">
<input type="hidden" name="item" value="||item||">
<input type="hidden" name="fwdedit" value="||fwdedit||">
<input type="hidden" name="attachment_names" value="||attachment_names||">
<input type="hidden" name="fwdedit_attachments" value="||fwdedit_attachments||">
<input type="hidden" name="iswysiwyg" value="||iswysiwyg||">
<label>Words the spelling check accepts besides the dictionary (one a line)
<textarea name="spelledit" rows="12" spellcheck="false">||spelledit||</textarea>
</label>
<div class="buttons">
<button type="submit" name="spell_save" value="on">Save my word list</button>
<button type="submit" class="second" name="spell_back" value="on">Back to the list</button>
</div>
</form>
</main>
||include||foot.inc||
